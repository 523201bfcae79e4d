// FibreSwitch.__init__(self, ip, username, password, **kwargs): the native
// entry, its argument binding and its body.
#include "command/connection/telnet/switch/fibre/constructor.h"

#include <cstring>
#include <utility>

#include "command/connection/telnet/switch/fibre/construction_road.h"
#include "command/connection/telnet/switch/fibre/module_exec.h"
#include "command/connection/telnet/switch/fibre/module_state.h"
#include "command/connection/telnet/switch/fibre/source_lines.h"
#include "runtime/call_support.h"
#include "runtime/compat.h"
#include "runtime/constants.h"
#include "runtime/fast_call.h"
#include "runtime/internals.h"
#include "runtime/method_function.h"

namespace fibre {
namespace {

using rt::Ref;

constexpr Py_ssize_t kParameters = 4;  // self, ip, username, password
constexpr const char* kEntryName = "__init__";

void raise_positional_count_error(Py_ssize_t count) noexcept {
    // "__init__() takes exactly 4 positional arguments (1 given)"
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 kEntryName, "exactly", kParameters, "s", count);
}

// The positional values into their slots. Without keyword names exactly four
// must come; with them, at most four. False with the count error set.
bool bind_positional(PyObject* const* args, Py_ssize_t nargs, bool with_keywords,
                     PyObject** values) noexcept {
    if (!with_keywords ? nargs != kParameters : nargs > kParameters) {
        raise_positional_count_error(nargs);
        return false;
    }
    // Spelled out where exactly four came, and with a fixed bound otherwise:
    // a loop bound by nargs alone becomes a call of memcpy for at most four
    // pointers.
    if (!with_keywords) {
        static_assert(kParameters == 4, "the four slots");
        values[0] = args[0];
        values[1] = args[1];
        values[2] = args[2];
        values[3] = args[3];
        return true;
    }
    for (Py_ssize_t i = 0; i < kParameters; ++i) {
        if (i < nargs) values[i] = args[i];
    }
    return true;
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
            // "__init__() keywords must be strings"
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
                // "__init__() got multiple values for keyword argument 'ip'"
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             kEntryName, key);
                return -1;
            }
        }
        if (PyDict_SetItem(kwargs, key, value) < 0) return -1;
    }
    return 0;
}

// An attribute store through the type's own slot where it has one; 0 or -1.
int set_attr_by_slot(PyObject* object, PyObject* name, PyObject* value) noexcept {
    setattrofunc setattro = Py_TYPE(object)->tp_setattro;
    return setattro ? setattro(object, name, value) : PyObject_SetAttr(object, name, value);
}

// What line 19 holds while the base __init__ runs, kept by the binding that
// adds the line's entry until after it: the interpreter adds a frame's entry
// before it lets go of what the frame's stack holds, and a finalizer that
// the release runs can read the error's traceback. What a step lets go of
// sooner (the keyword names' tuple, the argument tuple, a half-made dict,
// the super object once its attribute is read, as the interpreter's own
// attribute read pops it) holds only what the caller holds or what the
// interpreter would have let go of by then.
struct LineNineteen {
    Ref cls;          // the global FibreSwitch, until super takes it
    Ref base_init;    // the base __init__, as fetched
    Ref kwargs;       // the extra keywords' dict that the plain binding makes
    Ref kwargs_copy;  // the copy that the super road hands to the base __init__
    LineNineteen() noexcept = default;
    RT_ALWAYS_INLINE ~LineNineteen() = default;
};

// super(FibreSwitch, self).__init__(ip, username, password, **kwargs) through
// a super object, for every case the direct lookup below does not cover.
// Takes over held->cls; 0, or -1 with the exception set.
int call_base_init_through_super(PyObject* self, PyObject* ip, PyObject* username,
                                 PyObject* password, PyObject* kwargs,
                                 LineNineteen* held) noexcept {
    Ref pair = Ref::steal(PyTuple_New(2));
    if (!pair) return -1;
    PyTuple_SET_ITEM(pair.get(), 0, held->cls.release());
    Py_INCREF(self);
    PyTuple_SET_ITEM(pair.get(), 1, self);
    Ref bound_super = Ref::steal(rt::call_slot(state.builtin_super, pair.get(), nullptr));
    pair.reset();
    if (!bound_super) return -1;
    held->base_init = Ref::steal(get_attr_by_slot(bound_super.get(), state.names.init));
    bound_super.reset();
    if (!held->base_init) return -1;
    Ref args = Ref::steal(PyTuple_Pack(3, ip, username, password));
    if (!args) return -1;
    held->kwargs_copy = Ref::steal(PyDict_Copy(kwargs));
    if (!held->kwargs_copy) return -1;
    Ref result = Ref::steal(
        rt::call_slot(held->base_init.get(), args.get(), held->kwargs_copy.get()));
    if (!result) return -1;
    held->base_init.reset();
    args.reset();
    held->kwargs_copy.reset();
    result.reset();
    return 0;
}

// What super(cls, self).__init__ finds before its descriptor get, searched
// the way the super object searches: along type(self).__mro__, after cls.
// 1: found, a new reference in *found; -1: the lookup failed; 0: a case
// that only a real super object answers right (super replaced, cls not a
// class, self a class or not an instance of cls, a class on the way whose
// namespace is not a plain tp_dict).
int find_base_init(PyObject* cls, PyObject* self, Ref* found) noexcept {
    if (state.builtin_super != reinterpret_cast<PyObject*>(&PySuper_Type)) return 0;
    if (!PyType_Check(cls) || PyType_Check(self)) return 0;
    PyObject* mro = Py_TYPE(self)->tp_mro;
    if (mro == nullptr) return 0;
    Py_ssize_t n = PyTuple_GET_SIZE(mro), i = 0;
    // The last entry is never searched, as super does not: nothing follows it.
    while (i + 1 < n && PyTuple_GET_ITEM(mro, i) != cls) ++i;
    if (i + 1 >= n) return 0;
    // The dictionary lookup can run code that replaces the MRO.
    Ref held = Ref::new_ref(mro);
    PyObject* name = state.names.init;
    for (++i; i < n; ++i) {
        PyObject* dict = rt::heap_type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (dict == nullptr) return 0;
        PyObject* value = rt::dict_get_known_hash(dict, name, stored_hash(name));
        if (value != nullptr) {
            *found = Ref::new_ref(value);
            return 1;
        }
        if (PyErr_Occurred()) {
            if (!rt::SUPER_LOOKUP_DROPS_ERRORS) return -1;
            PyErr_Clear();
        }
    }
    return 0;
}

// Lines 22 to 24: self.wait_str = {"PPS": ".*#.*"}.get(model, ".*#.*").
// The map's one value is the default, so only a model whose hashing or
// comparison could run code of its own or fail needs the map made and
// asked; for None and exact text the answer is the pattern.
// SourceLine::none, or the failing line with the exception set.
SourceLine set_wait_str(PyObject* self, PyObject* model) noexcept {
    const NameTable& n = state.names;
    if (model == Py_None || PyUnicode_CheckExact(model)) {
        return set_attr_by_slot(self, n.wait_str, n.wait_pattern) < 0 ? SourceLine::wait_str
                                                                      : SourceLine::none;
    }
    Ref wait_str_map = Ref::steal(PyDict_New());
    if (!wait_str_map) return SourceLine::wait_str_map;
    if (PyDict_SetItem(wait_str_map.get(), n.PPS, n.wait_pattern) < 0) {
        return SourceLine::wait_str_map;
    }
    Ref held_model = Ref::new_ref(model);
    PyObject* found = PyDict_GetItemWithError(wait_str_map.get(), model);
    if (found == nullptr && PyErr_Occurred()) return SourceLine::wait_str;
    Ref wait_str = Ref::new_ref(found ? found : n.wait_pattern);
    held_model.reset();
    bool failed = set_attr_by_slot(self, n.wait_str, wait_str.get()) < 0;
    wait_str.reset();
    if (failed) return SourceLine::wait_str;
    wait_str_map.reset();
    return SourceLine::none;
}

// Lines 19 to 24 after the general binding, with its kwargs dict, over the
// function's `globals`; line 19's objects in the caller's *held. SourceLine::none, or the failing line with
// the exception set.
SourceLine fibre_switch_init_body(PyObject* globals, PyObject* self, PyObject* ip,
                                  PyObject* username, PyObject* password, PyObject* kwargs,
                                  LineNineteen* held) noexcept {
    const NameTable& n = state.names;
    held->cls = Ref::steal(get_global(globals, n.FibreSwitch, &state.fibre_switch_lookup));
    if (!held->cls) return SourceLine::super_init;
    if (call_base_init_through_super(self, ip, username, password, kwargs, held) < 0) {
        return SourceLine::super_init;
    }
    PyObject* model = PyDict_GetItemWithError(kwargs, n.model);
    if (model == nullptr && PyErr_Occurred()) {
        // The dict is made at line 22 before line 24 asks it.
        return SourceLine::wait_str;
    }
    return set_wait_str(self, model ? model : Py_None);
}

// ---- binding without a kwargs dict -------------------------------------
//
// Keyword names written in calling code are interned exact text, and for
// them equality is identity: every comparison of the general binding comes
// out as a pointer comparison would, hashing them runs no code, and nothing
// outside can see the kwargs dict unless the base constructor is handed one.
// Such calls keep the extra keywords as positions in the caller's vector and
// pass them on to the base constructor as they came.

constexpr Py_ssize_t kMaxPlainKeywords = 16;

bool names_bind_by_identity(PyObject* kwnames) noexcept {
    if (kwnames == nullptr) return true;
    Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
    if (n > kMaxPlainKeywords) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        if (Py_TYPE(key) != &PyUnicode_Type || !rt::unicode_is_interned(key)) return false;
        for (Py_ssize_t j = 0; j < i; ++j) {
            if (PyTuple_GET_ITEM(kwnames, j) == key) return false;
        }
    }
    return true;
}

// The keyword names as the binding reads them: the caller's tuple (NULL for
// none), or an array that the tp_init road fills from the keyword dict, so
// that no tuple is made for them. The binding below is written once for
// both.
struct NameArray {
    PyObject* const* items;
    Py_ssize_t count;
};

bool has_names(PyObject* tuple) noexcept { return tuple != nullptr; }
bool has_names(const NameArray& names) noexcept { return names.count != 0; }
// Only where has_names() says there are names.
Py_ssize_t name_count(PyObject* tuple) noexcept { return PyTuple_GET_SIZE(tuple); }
Py_ssize_t name_count(const NameArray& names) noexcept { return names.count; }
PyObject* name_at(PyObject* tuple, Py_ssize_t i) noexcept { return PyTuple_GET_ITEM(tuple, i); }
PyObject* name_at(const NameArray& names, Py_ssize_t i) noexcept { return names.items[i]; }
// The caller's tuple, where there is one.
PyObject* tuple_of(PyObject* tuple) noexcept { return tuple; }
PyObject* tuple_of(const NameArray&) noexcept { return nullptr; }

// The keywords that name no parameter, as positions among the keyword names.
struct ExtraKeywords {
    Py_ssize_t index[kMaxPlainKeywords];
    Py_ssize_t count;
    PyObject* model;  // the value of "model" among them, borrowed, or NULL
};

// The kwargs dict the general binding would have made, for a base
// constructor that gets one: a new reference, or NULL with the exception set
// (the dict is the binding's, so its failure is line 18's).
template <typename Names>
PyObject* make_kwargs(const Names& kwnames, PyObject* const* kwvalues,
                      const ExtraKeywords& extras) noexcept {
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return nullptr;
    for (Py_ssize_t j = 0; j < extras.count; ++j) {
        Py_ssize_t i = extras.index[j];
        if (PyDict_SetItem(kwargs.get(), name_at(kwnames, i), kwvalues[i]) < 0) {
            return nullptr;
        }
    }
    return kwargs.release();
}

// Line 19 with the extra keywords still in the caller's vector; the line's
// objects in the caller's *held (LineNineteen). SourceLine::none, or the
// failing line with the exception set.
template <typename Names>
SourceLine call_base_init_plain(PyObject* globals, PyObject* const* values, const Names& kwnames,
                                PyObject* const* kwvalues, const ExtraKeywords& extras,
                                LineNineteen* held) noexcept {
    PyObject* self = values[0];
    Ref* cls = &held->cls;
    Ref* base_init = &held->base_init;
    Ref* kwargs = &held->kwargs;
    *cls = Ref::steal(get_global(globals, state.names.FibreSwitch, &state.fibre_switch_lookup));
    if (!*cls) return SourceLine::super_init;
    int found = find_base_init(cls->get(), self, base_init);
    if (found < 0) return SourceLine::super_init;
    if (found > 0 && Py_TYPE(base_init->get()) == &PyFunction_Type) {
        // What the bound method would do: the function with self first.
        cls->reset();
        PyObject* stack[kParameters + kMaxPlainKeywords];
        PyObject* names[kMaxPlainKeywords];
        for (Py_ssize_t i = 0; i < kParameters; ++i) stack[i] = values[i];
        for (Py_ssize_t j = 0; j < extras.count; ++j) {
            stack[kParameters + j] = kwvalues[extras.index[j]];
            names[j] = name_at(kwnames, extras.index[j]);
        }
        // The caller's tuple serves as it is when all its names are extra.
        PyObject* names_tuple =
            extras.count != 0 && extras.count == name_count(kwnames) ? tuple_of(kwnames) : nullptr;
        // The guard the interpreter puts around a call slot.
        rt::CallSlotGuard guard;
        if (!guard.entered()) return SourceLine::super_init;
        Ref result = Ref::steal(rt::check_call_result(rt::function_call_keyword_array(
            base_init->get(), stack, kParameters, names, extras.count, names_tuple)));
        return result ? SourceLine::none : SourceLine::super_init;
    }
    *kwargs = Ref::steal(make_kwargs(kwnames, kwvalues, extras));
    if (!*kwargs) return SourceLine::def_init;
    if (found == 0) {
        int status = call_base_init_through_super(self, values[1], values[2], values[3],
                                                  kwargs->get(), held);
        return status < 0 ? SourceLine::super_init : SourceLine::none;
    }
    // Any other attribute: the super object's descriptor get, then a call
    // with its own copy of the keywords, which no one else holds.
    cls->reset();
    descrgetfunc get = Py_TYPE(base_init->get())->tp_descr_get;
    if (get != nullptr) {
        *base_init = Ref::steal(
            get(base_init->get(), self, reinterpret_cast<PyObject*>(Py_TYPE(self))));
        if (!*base_init) return SourceLine::super_init;
    }
    Ref args = Ref::steal(PyTuple_Pack(3, values[1], values[2], values[3]));
    if (!args) return SourceLine::super_init;
    Ref result = Ref::steal(rt::call_slot(base_init->get(), args.get(), kwargs->get()));
    return result ? SourceLine::none : SourceLine::super_init;
}

// ---- the two bindings, and the traceback entries of __init__ -------------
//
// A call of __init__ runs one of the two bindings below from start to end,
// and they alone add its traceback entries: every step under them returns
// the line of its failing statement instead, so that each failure gets one
// entry (none when init_general cannot make its kwargs dict: that fails
// before the first line, where the interpreter adds none either).

PyObject* fail_init(PyObject* globals, SourceLine line) noexcept {
    add_init_traceback(globals, line);
    return nullptr;
}

// The binding of fibre_switch_init for names that bind by identity; the
// same outcomes, messages and order of checks. Then the body, with the
// extra keywords still in the caller's vector.
template <typename Names>
PyObject* init_plain(PyObject* globals, PyObject* const* args, Py_ssize_t nargs,
                     const Names& kwnames) noexcept {
    PyObject* values[kParameters];
    ExtraKeywords extras;
    extras.count = 0;
    extras.model = nullptr;
    Py_ssize_t nkw = has_names(kwnames) ? name_count(kwnames) : 0;
    PyObject* const* kwvalues = args + nargs;
    bool bound = bind_positional(args, nargs, has_names(kwnames), values);
    if (bound && has_names(kwnames)) {
        // Only the keywords' road reads the names: a positional call loads none.
        const NameTable& n = state.names;
        PyObject* const params[kParameters] = {n.self, n.ip, n.username, n.password};
        Py_ssize_t left = nkw;
        for (Py_ssize_t p = nargs; p < kParameters && bound; ++p) {
            Py_ssize_t i = 0;
            while (i < nkw && name_at(kwnames, i) != params[p]) ++i;
            if (i < nkw) {
                values[p] = kwvalues[i];
                --left;
            } else {
                raise_positional_count_error(p);
                bound = false;
            }
        }
        for (Py_ssize_t i = 0; bound && left > 0 && i < nkw; ++i) {
            PyObject* key = name_at(kwnames, i);
            Py_ssize_t p = 0;
            while (p < kParameters && params[p] != key) ++p;
            if (p < kParameters) {
                if (p >= nargs) continue;  // bound above, to this same value
                // "__init__() got multiple values for keyword argument 'ip'"
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             kEntryName, key);
                bound = false;
                break;
            }
            extras.index[extras.count++] = i;
            if (key == n.model) extras.model = kwvalues[i];
        }
    }
    if (!bound) return fail_init(globals, SourceLine::def_init);
    PyObject* self = values[0];
    {
        LineNineteen held;  // let go of after the line's entry
        SourceLine line = call_base_init_plain(globals, values, kwnames, kwvalues, extras, &held);
        if (line != SourceLine::none) return fail_init(globals, line);
    }
    SourceLine line = set_wait_str(self, extras.model ? extras.model : Py_None);
    if (line != SourceLine::none) return fail_init(globals, line);
    Py_RETURN_NONE;
}

// The general binding, into a kwargs dict of its own. Then the body.
PyObject* init_general(PyObject* globals, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return nullptr;
    const NameTable& n = state.names;
    PyObject* const params[kParameters] = {n.self, n.ip, n.username, n.password};
    PyObject* values[kParameters] = {nullptr, nullptr, nullptr, nullptr};
    bool bound = bind_positional(args, nargs, kwnames != nullptr, values);
    if (bound && kwnames != nullptr) {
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
        return fail_init(globals, SourceLine::def_init);
    }
    LineNineteen held;  // let go of after the failing line's entry
    SourceLine line = fibre_switch_init_body(globals, values[0], values[1], values[2], values[3],
                                             kwargs.get(), &held);
    if (line != SourceLine::none) return fail_init(globals, line);
    Py_RETURN_NONE;
}

// `function` is the function object itself (its m_self), or the one that a
// class-call road found on the class; whoever calls holds it for the call,
// as the interpreter holds a callable it calls, and with it its globals:
// the base __init__ can drop the class's own (del FibreSwitch.__init__),
// and with it the module's dictionary once the module is gone. A call reads
// FibreSwitch from the function's globals and makes its traceback frame
// over them, as a Python function's would.
PyObject* fibre_switch_init(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) noexcept {
    // Every road of a construction comes here but the tp_init road (3.7,
    // 3.8), which guards the same way, and a construction can reach the
    // next without a Python frame between them (a subclass bound to the
    // class's global name, whose super call finds this __init__ again). No
    // entry for a level refused, as the interpreter adds none for the frame
    // it refuses to start.
    rt::NestingGuard nesting;
    if (!nesting.entered()) return nullptr;
    PyObject* globals = reinterpret_cast<rt::MethodFunction*>(function)->globals;
    if (names_bind_by_identity(kwnames)) return init_plain(globals, args, nargs, kwnames);
    return init_general(globals, args, nargs, kwnames);
}

PyMethodDef init_definition = {
    "__init__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fibre_switch_init)),
    METH_FASTCALL | METH_KEYWORDS,
    nullptr,
};

// ---- ConstructionRoad::class_vectorcall: constructing the class ----------
//
// From 3.9 calling a class goes to its own tp_vectorcall when the metaclass's
// call is type's own. FibreSwitch's does what type.__call__ does (the
// instance from object.__new__, then __init__), minus the argument tuple,
// the keyword dict and the bound method, as long as every fact that makes
// that so still holds. The keyword names go to the binding as they came, so
// that a name's own hashing and comparison run as often, and fail at the
// same place, as when __init__ is called through the call slot.

struct ConstructionFacts {
    initproc init_slot;    // what tp_init was when the class was made
    unsigned int version;  // the class's type_version when __init__ was last found so
    PyObject* init;        // what was found then: the class holds it while the version lasts
};
ConstructionFacts construction;

// Whether `init` is a function over this entry. Told by its definition, not
// by the address of the class's function: holding that function for the
// process would hold its __globals__, the module's dictionary, past the
// module (module_state.h), and an address not held can be reused.
bool is_fibre_init(PyObject* init) noexcept {
    return init != nullptr && Py_TYPE(init) == rt::runtime_constants.function_type &&
           reinterpret_cast<rt::MethodFunction*>(init)->base.m_ml == &init_definition;
}

// The interpreter's own road for a class without tp_vectorcall: the tuple
// and the dict that it makes for a vector caller, then the metaclass's call.
PyObject* construct_through_type_call(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) noexcept {
    Ref tuple, kwargs;
    if (!rt::tuple_and_dict_from_vector(args, nargs, kwnames, &tuple, &kwargs)) return nullptr;
    return rt::call_slot(cls, tuple.get(), kwargs.get());
}

// The class's __init__ (borrowed) while the facts hold, else NULL.
PyObject* construction_init(PyTypeObject* cls) noexcept {
    if (Py_TYPE(cls)->tp_call != PyType_Type.tp_call || cls->tp_new != PyBaseObject_Type.tp_new ||
        cls->tp_init != construction.init_slot) {
        return nullptr;
    }
    // While the class keeps its version, a lookup of __init__ finds what
    // the last one found.
    unsigned int version = rt::type_version(cls);
    if (version != 0 && version == construction.version) return construction.init;
    PyObject* init = rt::type_lookup(cls, state.names.init);
    if (!is_fibre_init(init)) return nullptr;
    construction.version = rt::type_version(cls);
    construction.init = init;
    return init;
}

// __init__ with the instance in front of the caller's arguments: in the slot
// before them where the caller lends it, else in a copy.
PyObject* init_with_instance(PyObject* init, PyObject* instance, PyObject* const* args,
                             size_t nargsf, PyObject* kwnames) noexcept {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nkw == 0) kwnames = nullptr;
    if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
        auto** lent = const_cast<PyObject**>(args) - 1;
        PyObject* saved = *lent;
        *lent = instance;
        PyObject* result = fibre_switch_init(init, lent, nargs + 1, kwnames);
        *lent = saved;
        return result;
    }
    Py_ssize_t total = 1 + nargs + nkw;
    rt::ArgumentVector vector(total);
    PyObject** stack = vector.get();
    if (stack == nullptr) return PyErr_NoMemory();
    stack[0] = instance;
    for (Py_ssize_t i = 1; i < total; ++i) stack[i] = args[i - 1];
    return fibre_switch_init(init, stack, nargs + 1, kwnames);
}

PyObject* fibre_switch_construct(PyObject* callable, PyObject* const* args, size_t nargsf,
                                 PyObject* kwnames) noexcept {
    auto* cls = reinterpret_cast<PyTypeObject*>(callable);
    // Held for the call: the instance's allocation can run a collection,
    // and with it any finalizer.
    Ref init = Ref::new_ref(construction_init(cls));
    if (!init) {
        // __init__ or __new__ changed: from now on the class is called as
        // one without a vector call of its own, so that a caller's keyword
        // dict reaches them unchanged. This call's came unpacked already.
        rt::set_class_vectorcall(cls, nullptr);
        return construct_through_type_call(callable, args, PyVectorcall_NARGS(nargsf), kwnames);
    }
    // Declared before the guard: an instance whose __init__ failed goes
    // after the guard is left.
    Ref instance;
    // The guard the interpreter puts around a call slot.
    rt::RecursionGuard guard;
    if (!guard.entered()) return nullptr;
    PyObject* no_args = rt::runtime_constants.empty_tuple;
    instance = Ref::steal(PyBaseObject_Type.tp_new(cls, no_args, nullptr));
    if (!instance) return nullptr;
    Ref status = Ref::steal(init_with_instance(init.get(), instance.get(), args, nargsf, kwnames));
    return status ? instance.release() : nullptr;
}

// ---- ConstructionRoad::class_tp_init: initialising through tp_init -------
//
// Where a class has no vector call of its own (3.7, 3.8), the type call hands
// initialisation the argument tuple and the keyword dict, and the
// interpreter's slot goes on to __init__: on 3.7 through a bound method,
// whose call copies the instance and the arguments into a new tuple for the
// call slot, which spreads that tuple and the dict into a vector again; on
// 3.8 unbound, by a vector call with a tuple of keyword names made from the
// dict. FibreSwitch's own tp_init goes from the tuple and the dict to the
// binding's vector directly, while the class's __init__ is still this
// function. The interpreter puts its generic slot back into tp_init when
// __init__ is assigned or deleted on the class or its bases change, and gives
// subclasses the generic slot, so that only the class as made here comes this
// way.

// The interpreter's recursion guards on its road from tp_init to __init__'s
// entry, which this road passes as well: on 3.7 those of the bound method's
// call and of the function's call from it; on 3.8 none, but the call slot's
// where the build's function type offers no vector call (the public build).
constexpr int kInitRoadGuards = !rt::INIT_CALLS_UNBOUND               ? 2
                                : rt::TPFLAGS_HAVE_VECTORCALL != 0 ? 0
                                                                    : 1;

int fibre_switch_tp_init(PyObject* self, PyObject* args, PyObject* kwds) noexcept {
    Py_ssize_t nkw = kwds == nullptr ? 0 : PyDict_GET_SIZE(kwds);
    PyObject* found = rt::type_lookup(Py_TYPE(self), state.names.init);
    if (nkw > kMaxPlainKeywords || !is_fibre_init(found)) {
        return construction.init_slot(self, args, kwds);
    }
    // Held for the call, as fibre_switch_init's callers hold the function.
    Ref init = Ref::new_ref(found);
    PyObject* globals = reinterpret_cast<rt::MethodFunction*>(found)->globals;
    // The dict's names and values in its own order, the names passed on as
    // keyword names: init_plain binds them as the general binding binds the
    // dict, and the base constructor gets the extra ones in the same order.
    // A dict's names are distinct, so where all are exact interned text no
    // two are the same object either, as init_plain needs; other names take
    // the interpreter's road.
    PyObject* names[kMaxPlainKeywords];
    PyObject* kwvalues[kMaxPlainKeywords];
    if (nkw != 0) {
        rt::dict_items(kwds, names, kwvalues);
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            if (Py_TYPE(names[i]) != &PyUnicode_Type || !rt::unicode_is_interned(names[i])) {
                return construction.init_slot(self, args, kwds);
            }
        }
    }
    Py_ssize_t positional = 1 + PyTuple_GET_SIZE(args);
    rt::ArgumentVector vector(positional + nkw);
    PyObject** stack = vector.get();
    if (stack == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    PyObject* result = nullptr;
    bool held = false;
    {
        rt::RecursionLevels<kInitRoadGuards> guards;
        if (guards.entered()) {
            // What fibre_switch_init guards, on the road that skips it.
            rt::NestingGuard nesting;
            if (nesting.entered()) {
                // The names and values are the dict's, which the caller may
                // have passed as it is (f(**d)) and code in the base
                // constructor may change: each is held for the call.
                stack[0] = self;
                for (Py_ssize_t i = 1; i < positional; ++i) stack[i] = PyTuple_GET_ITEM(args, i - 1);
                for (Py_ssize_t j = 0; j < nkw; ++j) {
                    Py_INCREF(names[j]);
                    Py_INCREF(kwvalues[j]);
                    stack[positional + j] = kwvalues[j];
                }
                held = true;
                result = init_plain(globals, stack, positional, NameArray{names, nkw});
            }
        }
    }
    if (held) {
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            Py_DECREF(kwvalues[j]);
            Py_DECREF(names[j]);
        }
    }
    if (result == nullptr) return -1;
    Py_DECREF(result);
    return 0;
}

}  // namespace

void prepare_fast_construction(PyObject* cls) noexcept {
    if (!PyType_Check(cls)) return;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (!is_fibre_init(rt::type_lookup(type, state.names.init))) return;
    switch (kConstructionRoad) {
        case ConstructionRoad::class_vectorcall:
            if (rt::has_class_vectorcall(type)) return;
            construction.init_slot = type->tp_init;
            construction.version = 0;
            construction.init = nullptr;
            rt::set_class_vectorcall(type, fibre_switch_construct);
            return;
        case ConstructionRoad::class_tp_init:
            if (type->tp_init == nullptr || type->tp_init == fibre_switch_tp_init) return;
            construction.init_slot = type->tp_init;
            type->tp_init = fibre_switch_tp_init;
            return;
    }
}

PyObject* make_init_function() noexcept {
    PyObject* function =
        rt::method_function_new(&init_definition, 0, state.names.FibreSwitch_init, nullptr,
                                state.names.fibre_module, state.module_dict, state.init_code);
    if (function != nullptr && state.init_code == nullptr) {
        reinterpret_cast<rt::MethodFunction*>(function)->code_producer = produce_init_code;
    }
    return function;
}

}  // namespace fibre
