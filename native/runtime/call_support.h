// What every call made by hand needs around it: the recursion guard that the
// interpreter puts around a call slot, and room for an argument vector.
#pragma once

#include <cstddef>

#include "runtime/python.h"

namespace rt {

// The interpreter's own words for a call's guard, so that a call made here
// trips it with the same message:
// "maximum recursion depth exceeded while calling a Python object".
constexpr const char* kRecursionWhere = " while calling a Python object";

// Enters the guard on construction and leaves it on destruction, where the
// entry succeeded. When entered() is false, RecursionError is pending.
class RecursionGuard {
public:
    RecursionGuard() noexcept : entered_(Py_EnterRecursiveCall(kRecursionWhere) == 0) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

// Room for a call's arguments: on the C stack for the usual counts, else a
// block of the interpreter's allocator. get() is NULL when that failed, and
// no exception is set then.
class ArgumentVector {
public:
    static constexpr Py_ssize_t kStackArguments = 24;

    explicit ArgumentVector(Py_ssize_t total) noexcept
        : data_(total <= kStackArguments
                    ? small_
                    : static_cast<PyObject**>(
                          PyMem_Malloc(static_cast<size_t>(total) * sizeof(PyObject*)))) {}
    ~ArgumentVector() {
        if (data_ != small_) PyMem_Free(data_);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    PyObject** get() const noexcept { return data_; }

private:
    PyObject* small_[kStackArguments];
    PyObject** data_;
};

}  // namespace rt
