// The one owning-reference type of the module.
//
// A Ref owns exactly one strong reference or nothing. It is move-only, and a
// raw pointer becomes a Ref only through a named door: steal() adopts a new
// reference the caller was given, new_ref() takes one more reference to a
// borrowed pointer. release() gives the reference to its caller without
// dropping it, and the caller owns it from then on: it returns it as its own
// new reference, stores it in a field that owns what it holds, or passes it
// to a call that steals it (PyTuple_SET_ITEM, PyErr_SetRaisedException).
// Borrowed pointers stay raw PyObject*.
#pragma once

#include "runtime/python.h"

namespace rt {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        PyObject* old = ptr_;
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
        Py_XDECREF(old);
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    // Adopts a new reference (possibly NULL, when a call failed).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Takes a reference of its own to a borrowed pointer (possibly NULL).
    static Ref new_ref(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject* get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Gives up ownership without releasing: the caller now owns the reference.
    [[nodiscard]] PyObject* release() noexcept {
        PyObject* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

    // Empties the Ref before releasing, as Py_CLEAR does, so that code run by
    // the release never sees a pointer to an object that is going away.
    void reset() noexcept {
        PyObject* old = ptr_;
        ptr_ = nullptr;
        Py_XDECREF(old);
    }

private:
    explicit Ref(PyObject* p) noexcept : ptr_(p) {}
    PyObject* ptr_ = nullptr;
};

// Replaces an owned raw field, emptying it before the old value goes: a
// destructor run by the release may read the field again.
inline void replace_field(PyObject*& field, Ref value) noexcept {
    PyObject* old = field;
    field = value.release();
    Py_XDECREF(old);
}

}  // namespace rt
