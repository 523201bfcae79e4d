// The out-of-line bodies of runtime/internals.h's items: the public build's,
// the tuple of function_call_keyword_array, and the dict watcher, which the
// regular build shares from 3.14. The regular build's other bodies are all
// inline there.
#include "runtime/internals.h"

#include "runtime/fast_call.h"

namespace rt {
namespace detail {

#if RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
// vectorcall on 3.7 and 3.8: the documented calls there all take the
// argument tuple and the keyword dict.
PyObject* vectorcall_through_tuple(PyObject* callable, PyObject* const* args, size_t nargsf,
                                   PyObject* kwnames) noexcept {
    Ref tuple, kwargs;
    if (!tuple_and_dict_from_vector(args, PyVectorcall_NARGS(nargsf), kwnames, &tuple, &kwargs)) {
        return nullptr;
    }
    return PyObject_Call(callable, tuple.get(), kwargs.get());
}
#endif

// function_call_keyword_array where the names go to a vector call in a
// tuple of their own.
PyObject* vectorcall_with_names_tuple(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* const* kwnames, Py_ssize_t nkw) noexcept {
    Ref names = Ref::steal(PyTuple_New(nkw));
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        Py_INCREF(kwnames[i]);
        PyTuple_SET_ITEM(names.get(), i, kwnames[i]);
    }
    return vectorcall(callable, args, static_cast<size_t>(nargs), names.get());
}

#if RT_PUBLIC_API_ONLY
// type_lookup: the MRO's namespaces one by one, without the interpreter's
// method cache, and an error in a lookup (a key whose comparison raised) is
// cleared as the interpreter's own lookup does.
PyObject* mro_lookup(PyTypeObject* type, PyObject* name) noexcept {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr) return nullptr;
    // A comparison run by the lookup can replace the MRO.
    Ref held = Ref::new_ref(mro);
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(base)) continue;
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        if (!dict) continue;
        // The class holds its namespace, and the namespace the value.
        PyObject* value = PyDict_GetItemWithError(dict.get(), name);
        if (value != nullptr) return value;
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return nullptr;
        }
    }
    return nullptr;
}
#endif

#if (RT_PUBLIC_API_ONLY && PY_VERSION_HEX >= 0x030C0000) || PY_VERSION_HEX >= 0x030E0000
// dict_watch and dict_version: a dict watcher (3.12+) counts the changes of
// the one dictionary watched; the regular build's too from 3.14, which took
// the version tag away. The interpreter calls it before each change,
// and the count read after a lookup is the one stored with its result. An
// interpreter has 8 watchers, shared with every other user: when none is
// free, or the watch fails, every lookup reads the dictionary. A dictionary
// watched before (an earlier, failed load) only costs extra lookups.
namespace {

struct DictWatch {
    int watcher_id = -1;
    PyObject* watched = nullptr;  // borrowed: the caller keeps it for the process
    uint64_t changes = 0;
};
DictWatch dict_watch_state;

int dict_watch_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    ++dict_watch_state.changes;
    return 0;
}

}  // namespace

void watch_dict(PyObject* dict) noexcept {
    DictWatch& w = dict_watch_state;
    w.watched = nullptr;
    if (w.watcher_id < 0) {
        w.watcher_id = PyDict_AddWatcher(dict_watch_event);
        if (w.watcher_id < 0) {
            PyErr_Clear();
            return;
        }
    }
    if (PyDict_Watch(w.watcher_id, dict) < 0) {
        PyErr_Clear();
        return;
    }
    ++w.changes;  // never 0 from here on
    w.watched = dict;
}

uint64_t watched_dict_version(PyObject* dict) noexcept {
    return dict == dict_watch_state.watched ? dict_watch_state.changes : 0;
}
#endif

}  // namespace detail
}  // namespace rt
