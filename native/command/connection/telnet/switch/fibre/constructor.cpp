// FibreSwitch.__init__(self, ip, username, password, **kwargs): the native
// entry, its argument binding and its body.
#include <cstring>

#include "command/connection/telnet/switch/fibre/module_body.h"
#include "command/connection/telnet/switch/fibre/module_state.h"
#include "runtime/compat.h"
#include "runtime/fast_call.h"
#include "runtime/method_function.h"

namespace fibre {
namespace {

using rt::Ref;

constexpr Py_ssize_t kParameters = 4;  // self, ip, username, password
constexpr const char* kEntryName = "__init__";

void raise_positional_count_error(Py_ssize_t count) noexcept {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 kEntryName, "exactly", kParameters, "s", count);
}

// 1 equal, 0 not equal, -1 the comparison failed.
int keyword_equals(PyObject* param, PyObject* key) noexcept {
    if (key == param) return 1;
    if (Py_TYPE(key) == &PyUnicode_Type) {
        if (rt::unicode_ready(param) < 0 || rt::unicode_ready(key) < 0) return -1;
        Py_ssize_t length = PyUnicode_GET_LENGTH(param);
        if (length != PyUnicode_GET_LENGTH(key)) return 0;
        Py_hash_t hp = rt::unicode_cached_hash(param), hk = rt::unicode_cached_hash(key);
        if (hp != -1 && hk != -1 && hp != hk) return 0;
        int kind = PyUnicode_KIND(param);
        if (kind != static_cast<int>(PyUnicode_KIND(key))) return 0;
        const void* dp = PyUnicode_DATA(param);
        const void* dk = PyUnicode_DATA(key);
        if (PyUnicode_READ(kind, dp, 0) != PyUnicode_READ(kind, dk, 0)) return 0;
        if (length == 1) return 1;
        return std::memcmp(dp, dk, static_cast<size_t>(length) * kind) == 0;
    }
    if (key == Py_None) return 0;
    Ref result = Ref::steal(PyObject_RichCompare(param, key, Py_EQ));
    if (!result) return -1;
    if (result.get() == Py_True) return 1;
    if (result.get() == Py_False || result.get() == Py_None) return 0;
    return PyObject_IsTrue(result.get());
}

// Borrowed value for `param`; NULL alone when no keyword names it, NULL with
// an exception set when a comparison failed.
PyObject* find_keyword_value(PyObject* kwnames, PyObject* const* kwvalues, PyObject* param) noexcept {
    Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyTuple_GET_ITEM(kwnames, i) == param) return kwvalues[i];
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        int equal = keyword_equals(param, PyTuple_GET_ITEM(kwnames, i));
        if (equal < 0) return nullptr;
        if (equal) return kwvalues[i];
    }
    return nullptr;
}

// 1 when the text comparison of a parameter name and a keyword name says
// equal, 0 when not, -1 when it failed.
int same_text(PyObject* param, PyObject* key) noexcept {
    if (PyUnicode_GET_LENGTH(param) != PyUnicode_GET_LENGTH(key)) return 0;
    int cmp = PyUnicode_Compare(param, key);
    if (cmp == 0) return 1;
    if (cmp < 0 && PyErr_Occurred()) return -1;
    return 0;
}

int bind_remaining_keywords(PyObject* kwnames, PyObject* const* kwvalues,
                            PyObject* const* params, PyObject* kwargs, PyObject** values,
                            Py_ssize_t nargs) noexcept {
    Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        PyObject* value = kwvalues[i];
        bool bound = false;
        for (Py_ssize_t p = nargs; p < kParameters && !bound; ++p) {
            if (params[p] == key) {
                values[p] = value;
                bound = true;
            }
        }
        if (bound) continue;
        // Comparisons may run a text subclass's own code, which must not
        // free the name or the value under us.
        Ref held_key = Ref::new_ref(key);
        Ref held_value = Ref::new_ref(value);
        if (!PyType_HasFeature(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", kEntryName);
            return -1;
        }
        for (Py_ssize_t p = nargs; p < kParameters && !bound; ++p) {
            int same = same_text(params[p], key);
            if (same < 0) return -1;
            if (same) {
                values[p] = value;
                bound = true;
            }
        }
        if (bound) continue;
        for (Py_ssize_t p = 0; p < nargs; ++p) {
            int same = params[p] == key ? 1 : same_text(params[p], key);
            if (same < 0) return -1;
            if (same) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             kEntryName, key);
                return -1;
            }
        }
        if (PyDict_SetItem(kwargs, key, value) < 0) return -1;
    }
    return 0;
}

PyObject* set_attr_by_slot_failed(PyObject* object, PyObject* name, PyObject* value) noexcept {
    setattrofunc setattro = Py_TYPE(object)->tp_setattro;
    int status = setattro ? setattro(object, name, value) : PyObject_SetAttr(object, name, value);
    return status < 0 ? object : nullptr;
}

PyObject* fail_body(int line) noexcept {
    add_init_traceback(line);
    return nullptr;
}

PyObject* fibre_switch_init_body(PyObject* self, PyObject* ip, PyObject* username,
                                 PyObject* password, PyObject* kwargs) noexcept {
    const NameTable& n = state.names;
    {
        // super(FibreSwitch, self).__init__(ip, username, password, **kwargs)
        Ref cls = Ref::steal(get_module_global(n.FibreSwitch, &state.fibre_switch_lookup));
        if (!cls) return fail_body(19);
        Ref pair = Ref::steal(PyTuple_New(2));
        if (!pair) return fail_body(19);
        PyTuple_SET_ITEM(pair.get(), 0, cls.release());
        Py_INCREF(self);
        PyTuple_SET_ITEM(pair.get(), 1, self);
        Ref bound_super = Ref::steal(rt::call_slot(state.builtin_super, pair.get(), nullptr));
        pair.reset();
        if (!bound_super) return fail_body(19);
        Ref base_init = Ref::steal(get_attr_by_slot(bound_super.get(), n.init));
        bound_super.reset();
        if (!base_init) return fail_body(19);
        Ref args = Ref::steal(PyTuple_Pack(3, ip, username, password));
        if (!args) return fail_body(19);
        Ref kwargs_copy = Ref::steal(PyDict_Copy(kwargs));
        if (!kwargs_copy) return fail_body(19);
        Ref result = Ref::steal(rt::call_slot(base_init.get(), args.get(), kwargs_copy.get()));
        if (!result) return fail_body(19);
        base_init.reset();
        args.reset();
        kwargs_copy.reset();
        result.reset();
    }
    // wait_str_map = {"PPS": ".*#.*"}
    Ref wait_str_map = Ref::steal(PyDict_New());
    if (!wait_str_map) return fail_body(22);
    if (PyDict_SetItem(wait_str_map.get(), n.PPS, n.wait_pattern) < 0) return fail_body(22);
    // self.wait_str = wait_str_map.get(kwargs.get("model"), ".*#.*")
    PyObject* found = PyDict_GetItemWithError(kwargs, n.model);
    if (found == nullptr && PyErr_Occurred()) return fail_body(24);
    Ref model = Ref::new_ref(found ? found : Py_None);
    found = PyDict_GetItemWithError(wait_str_map.get(), model.get());
    if (found == nullptr && PyErr_Occurred()) return fail_body(24);
    Ref wait_str = Ref::new_ref(found ? found : n.wait_pattern);
    model.reset();
    bool failed = set_attr_by_slot_failed(self, n.wait_str, wait_str.get()) != nullptr;
    wait_str.reset();
    if (failed) return fail_body(24);
    wait_str_map.reset();
    Py_RETURN_NONE;
}

PyObject* fibre_switch_init(PyObject* /*function*/, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) noexcept {
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return nullptr;
    const NameTable& n = state.names;
    PyObject* const params[kParameters + 1] = {n.self, n.ip, n.username, n.password, nullptr};
    PyObject* values[kParameters] = {nullptr, nullptr, nullptr, nullptr};
    bool bound = true;
    if (kwnames == nullptr) {
        if (nargs == kParameters) {
            for (Py_ssize_t i = 0; i < kParameters; ++i) values[i] = args[i];
        } else {
            raise_positional_count_error(nargs);
            bound = false;
        }
    } else if (nargs > kParameters) {
        raise_positional_count_error(nargs);
        bound = false;
    } else {
        for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
        PyObject* const* kwvalues = args + nargs;
        Py_ssize_t left = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t p = nargs; p < kParameters && bound; ++p) {
            PyObject* value = find_keyword_value(kwnames, kwvalues, params[p]);
            if (value != nullptr) {
                values[p] = value;
                --left;
            } else {
                if (!PyErr_Occurred()) raise_positional_count_error(p);
                bound = false;
            }
        }
        if (bound && left > 0 &&
            bind_remaining_keywords(kwnames, kwvalues, params, kwargs.get(), values, nargs) < 0) {
            bound = false;
        }
    }
    if (!bound) {
        kwargs.reset();
        add_init_traceback(18);
        return nullptr;
    }
    return fibre_switch_init_body(values[0], values[1], values[2], values[3], kwargs.get());
}

PyMethodDef init_definition = {
    "__init__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fibre_switch_init)),
    METH_FASTCALL | METH_KEYWORDS,
    nullptr,
};

}  // namespace

PyObject* make_init_function() noexcept {
    return rt::method_function_new(&init_definition, 0, state.names.FibreSwitch_init, nullptr,
                                   state.names.fibre_module, state.module_dict, state.init_code);
}

}  // namespace fibre
