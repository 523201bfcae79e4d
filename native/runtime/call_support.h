// What every call made by hand needs around it: the recursion guard that the
// interpreter puts around a call slot, and room for an argument vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/compat.h"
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

// The module's own nesting on a thread: how many of its guarded levels are
// running, and the lowest stack address at which another may start:
// kFloorUnknown until the thread's first level asks the platform, then that
// floor, or 0 where the platform does not tell. Unknown is the highest
// address, so that the one comparison of the common case also sends the
// first level to the asking.
constexpr uintptr_t kFloorUnknown = UINTPTR_MAX;
struct ThreadNesting {
    int depth;
    uintptr_t stack_floor;
};
// Defined here, with its constant initializer in sight of every user: where
// only a declaration is seen, the compiler must assume a dynamic initializer
// and reach the variable through its thread-local init wrapper, a call more
// on every construction.
inline thread_local ThreadNesting thread_nesting = {0, kFloorUnknown};

// A level whose frame lies below the thread's floor, or the thread's first:
// learns the floor where it is not known yet, then whether `frame` is above
// it. False with RecursionError set. Out of line: the common case is one
// comparison, and one reading of the thread-local block.
bool frame_has_room(ThreadNesting& nesting, uintptr_t frame) noexcept;

// Sets RecursionError with the interpreter's message for a call; returns
// false.
bool raise_recursion_error() noexcept;

// The guard of a level that can nest without limit through native code
// alone (a constructor that reaches itself again through its base's). It
// stops such nesting where a Python function's would stop, whatever the
// interpreter's own guard counts: at sys.getrecursionlimit() levels where the
// guard does not count Python depth, and, on every version, before the
// thread's stack runs out, where the interpreter's count alone would let it
// run into the stack's end (a level takes more stack than the interpreter
// reckons per level, and threads may have small stacks). When entered() is
// false, RecursionError is pending.
class NestingGuard {
public:
    NestingGuard() noexcept : entered_(enter()) {}
    ~NestingGuard() {
        if (entered_ && !GUARD_COUNTS_PYTHON_DEPTH) --thread_nesting.depth;
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool entered() const noexcept { return entered_; }

private:
    static bool enter() noexcept {
        ThreadNesting& nesting = thread_nesting;
        uintptr_t frame = RT_CURRENT_FRAME_ADDRESS();
        if (frame < nesting.stack_floor && !frame_has_room(nesting, frame)) return false;
        if (!GUARD_COUNTS_PYTHON_DEPTH) {
            if (nesting.depth >= Py_GetRecursionLimit()) return raise_recursion_error();
            ++nesting.depth;
        }
        return true;
    }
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
