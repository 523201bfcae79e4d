// Test-only module: reaches the version check and the traceback entries of
// the runtime directly, with inputs the real import can never produce (other
// interpreter versions, arbitrary lines and names). It links its own copy of
// the objects, so its traceback code cache starts empty in every process and
// is not the installed module's.
#include <cstring>

#include "command/connection/telnet/switch/fibre/version_check.h"
#include "runtime/compat.h"
#include "runtime/traceback.h"

namespace {

using rt::Ref;

PyObject* probe_parse_version(PyObject*, PyObject* args) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s:parse_version", &text)) return nullptr;
    return PyLong_FromUnsignedLong(fibre::parse_version(text));
}

PyObject* probe_version_matches_build(PyObject*, PyObject* args) {
    unsigned long version;
    if (!PyArg_ParseTuple(args, "k:version_matches_build", &version)) return nullptr;
    if (version > 0xFFFFFFFFul) {
        PyErr_SetString(PyExc_OverflowError, "a version is a 32-bit number");
        return nullptr;
    }
    return PyBool_FromLong(fibre::version_matches_build(static_cast<uint32_t>(version)));
}

PyObject* probe_build_version(PyObject*, PyObject*) {
    return Py_BuildValue("(ii)", PY_MAJOR_VERSION, PY_MINOR_VERSION);
}

// Takes the pending exception out as one normalised object with its
// traceback attached; a new reference, or NULL when nothing is pending.
PyObject* take_pending() { return PyErr_GetRaisedException(); }

void set_pending(PyObject* exc) {
    Py_INCREF(exc);
    PyErr_SetRaisedException(exc);
}

// check_version(text) -> (status, the error it left pending or None).
PyObject* probe_check_version(PyObject*, PyObject* args) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s:check_version", &text)) return nullptr;
    int status = fibre::check_version(text);
    Ref error = Ref::steal(take_pending());
    return Py_BuildValue("(iO)", status, error ? error.get() : Py_None);
}

// add_traceback(exc, globals, function_name, line, file_name): makes `exc`
// the pending exception, reports it and hands back whatever is pending then.
PyObject* probe_add_traceback(PyObject*, PyObject* args) {
    PyObject* exc;
    PyObject* globals;
    const char* function_name;
    int line;
    const char* file_name;
    if (!PyArg_ParseTuple(args, "O!O!sis:add_traceback", PyExc_BaseException, &exc, &PyDict_Type,
                          &globals, &function_name, &line, &file_name)) {
        return nullptr;
    }
    set_pending(exc);
    rt::add_traceback(globals, function_name, line, file_name);
    Ref pending = Ref::steal(take_pending());
    if (!pending) Py_RETURN_NONE;
    return pending.release();
}

#if RT_HAVE_CODE_WATCHERS
// A report made while the placeholder of another report is being made: from
// 3.12 a code watcher runs interpreter code at that moment, as a finalizer
// run by the allocation could.
struct InnerReport {
    int watcher = -1;
    PyObject* globals = nullptr;  // borrowed for the duration of the outer report
    const char* function_name = nullptr;
    int line = 0;
    const char* file_name = nullptr;
    bool armed = false;
};
InnerReport inner;

int report_while_made(PyCodeEvent event, PyCodeObject*) {
    if (event != PY_CODE_EVENT_CREATE || !inner.armed) return 0;
    inner.armed = false;
    PyErr_SetString(PyExc_LookupError, "reported while the placeholder was made");
    rt::add_traceback(inner.globals, inner.function_name, inner.line, inner.file_name);
    PyErr_Clear();
    return 0;
}

// add_traceback_reentered(exc, globals, outer_name, inner_name, line, file_name):
// as add_traceback, with a second report at the same line, named inner_name,
// made while the first one makes its placeholder.
PyObject* probe_add_traceback_reentered(PyObject*, PyObject* args) {
    PyObject* exc;
    PyObject* globals;
    const char* outer_name;
    int line;
    const char* file_name;
    if (!PyArg_ParseTuple(args, "O!O!ssis:add_traceback_reentered", PyExc_BaseException, &exc,
                          &PyDict_Type, &globals, &outer_name, &inner.function_name, &line,
                          &file_name)) {
        return nullptr;
    }
    if (inner.watcher < 0) {
        inner.watcher = PyCode_AddWatcher(report_while_made);
        if (inner.watcher < 0) return nullptr;
    }
    inner.globals = globals;
    inner.line = line;
    inner.file_name = file_name;
    inner.armed = true;
    set_pending(exc);
    rt::add_traceback(globals, outer_name, line, file_name);
    bool reentered = !inner.armed;
    inner.armed = false;
    Ref pending = Ref::steal(take_pending());
    return Py_BuildValue("(OO)", pending ? pending.get() : Py_None,
                         reentered ? Py_True : Py_False);
}

// An attribute read while the interpreter makes a code object: what a code
// watcher's owner may do at that moment. One read, on the next code object
// made after read_on_code_creation(obj, name); taken back, with what the
// read raised, by take_read_on_code_creation().
struct ReadOnCreation {
    int watcher = -1;
    PyObject* object = nullptr;  // owned while armed
    PyObject* name = nullptr;    // owned while armed
    PyObject* read = nullptr;    // owned: the value read, or the error it raised
    bool armed = false;
};
ReadOnCreation read_on_creation;

int read_when_made(PyCodeEvent event, PyCodeObject*) {
    if (event != PY_CODE_EVENT_CREATE || !read_on_creation.armed) return 0;
    read_on_creation.armed = false;
    rt::SavedError pending;
    pending.fetch();
    Ref object = Ref::steal(read_on_creation.object);
    Ref name = Ref::steal(read_on_creation.name);
    read_on_creation.object = read_on_creation.name = nullptr;
    PyObject* read = PyObject_GetAttr(object.get(), name.get());
    if (read == nullptr) read = PyErr_GetRaisedException();
    Py_XDECREF(read_on_creation.read);
    read_on_creation.read = read;
    pending.restore();
    return 0;
}

PyObject* probe_read_on_code_creation(PyObject*, PyObject* args) {
    PyObject* object;
    PyObject* name;
    if (!PyArg_ParseTuple(args, "OU:read_on_code_creation", &object, &name)) return nullptr;
    if (read_on_creation.watcher < 0) {
        read_on_creation.watcher = PyCode_AddWatcher(read_when_made);
        if (read_on_creation.watcher < 0) return nullptr;
    }
    Py_INCREF(object);
    Py_INCREF(name);
    Py_XDECREF(read_on_creation.object);
    Py_XDECREF(read_on_creation.name);
    read_on_creation.object = object;
    read_on_creation.name = name;
    read_on_creation.armed = true;
    Py_RETURN_NONE;
}

// -> (whether the read ran, what it gave or raised, or None).
PyObject* probe_take_read_on_code_creation(PyObject*, PyObject*) {
    bool ran = !read_on_creation.armed;
    read_on_creation.armed = false;
    Py_CLEAR(read_on_creation.object);
    Py_CLEAR(read_on_creation.name);
    Ref read = Ref::steal(read_on_creation.read);
    read_on_creation.read = nullptr;
    return Py_BuildValue("(OO)", ran && read ? Py_True : Py_False, read ? read.get() : Py_None);
}
#endif

// get_optional_attr(obj, name) -> (status, the value or the error left
// pending, or None): PyObject_GetOptionalAttr as the module calls it, the
// interpreter's own from 3.13 and runtime/compat.h's before.
PyObject* probe_get_optional_attr(PyObject*, PyObject* args) {
    PyObject* object;
    PyObject* name;
    if (!PyArg_ParseTuple(args, "OU:get_optional_attr", &object, &name)) return nullptr;
    PyObject* result;
    int status = PyObject_GetOptionalAttr(object, name, &result);
    Ref value = Ref::steal(status > 0 ? result : take_pending());
    return Py_BuildValue("(iO)", status, value ? value.get() : Py_None);
}

// traceback_code_cache() -> (count, capacity, [(line, code object), ...]).
PyObject* probe_traceback_code_cache(PyObject*, PyObject*) {
    const rt::TracebackCodeCache& cache = rt::traceback_code_cache();
    Ref entries = Ref::steal(PyList_New(0));
    if (!entries) return nullptr;
    for (int32_t i = 0; i < cache.count; ++i) {
        Ref item = Ref::steal(Py_BuildValue("(iO)", cache.entries[i].line, cache.entries[i].code_object));
        if (!item || PyList_Append(entries.get(), item.get()) < 0) return nullptr;
    }
    return Py_BuildValue("(iiO)", cache.count, cache.capacity, entries.get());
}

#if RT_HAVE_DICT_WATCHERS
// dict_watchers_in_use() -> the watcher ids registered now: those a
// dictionary can be watched with.
PyObject* probe_dict_watchers_in_use(PyObject*, PyObject*) {
    Ref scratch = Ref::steal(PyDict_New());
    Ref ids = Ref::steal(PyList_New(0));
    if (!scratch || !ids) return nullptr;
    for (int id = 0; id < RT_DICT_WATCHER_IDS; ++id) {
        if (PyDict_Watch(id, scratch.get()) < 0) {
            PyErr_Clear();
            continue;
        }
        if (PyDict_Unwatch(id, scratch.get()) < 0) return nullptr;
        Ref number = Ref::steal(PyLong_FromLong(id));
        if (!number || PyList_Append(ids.get(), number.get()) < 0) return nullptr;
    }
    return ids.release();
}

// end_dict_watches(dict, how, ids) -> how many watches ended: what any
// native code may do to a dictionary someone else watches. "unwatch" takes
// `dict` off each watcher id of `ids`, "clear" unregisters each of them.
PyObject* probe_end_dict_watches(PyObject*, PyObject* args) {
    PyObject* dict;
    const char* how;
    PyObject* ids;
    if (!PyArg_ParseTuple(args, "O!sO!:end_dict_watches", &PyDict_Type, &dict, &how,
                          &PyTuple_Type, &ids)) {
        return nullptr;
    }
    bool clear = std::strcmp(how, "clear") == 0;
    if (!clear && std::strcmp(how, "unwatch") != 0) {
        PyErr_SetString(PyExc_ValueError, "how is 'unwatch' or 'clear'");
        return nullptr;
    }
    long ended = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(ids); ++i) {
        int id = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(ids, i)));
        if (id == -1 && PyErr_Occurred()) return nullptr;
        int status = clear ? PyDict_ClearWatcher(id) : PyDict_Unwatch(id, dict);
        if (status == 0) {
            ++ended;
        } else {
            PyErr_Clear();  // an id nobody holds
        }
    }
    return PyLong_FromLong(ended);
}
#endif

PyMethodDef probe_methods[] = {
    {"parse_version", probe_parse_version, METH_VARARGS, nullptr},
    {"version_matches_build", probe_version_matches_build, METH_VARARGS, nullptr},
    {"build_version", probe_build_version, METH_NOARGS, nullptr},
    {"check_version", probe_check_version, METH_VARARGS, nullptr},
    {"add_traceback", probe_add_traceback, METH_VARARGS, nullptr},
    {"traceback_code_cache", probe_traceback_code_cache, METH_NOARGS, nullptr},
    {"get_optional_attr", probe_get_optional_attr, METH_VARARGS, nullptr},
#if RT_HAVE_CODE_WATCHERS
    {"add_traceback_reentered", probe_add_traceback_reentered, METH_VARARGS, nullptr},
    {"read_on_code_creation", probe_read_on_code_creation, METH_VARARGS, nullptr},
    {"take_read_on_code_creation", probe_take_read_on_code_creation, METH_NOARGS, nullptr},
#endif
#if RT_HAVE_DICT_WATCHERS
    {"dict_watchers_in_use", probe_dict_watchers_in_use, METH_NOARGS, nullptr},
    {"end_dict_watches", probe_end_dict_watches, METH_VARARGS, nullptr},
#endif
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "_fibre_runtime_probe", nullptr, -1, probe_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

RT_MODULE_INIT PyInit__fibre_runtime_probe(void) {
    Ref module = Ref::steal(PyModule_Create(&probe_module));
    if (!module) return nullptr;
#if RT_HAVE_DICT_WATCHERS
    // How many dict watcher ids the interpreter has: the tests walk them all.
    if (PyModule_AddIntConstant(module.get(), "DICT_WATCHER_IDS", RT_DICT_WATCHER_IDS) < 0) {
        return nullptr;
    }
#endif
    return module.release();
}
