#include "runtime/call_support.h"

namespace rt {
namespace {

// What a level may still use below the floor: the unwinding of every level
// above it (a traceback entry each), the error's own making, and the
// interpreter's code between two levels, which checks nothing on 3.12 and
// 3.13. A quarter of a small stack, so that a thread made with a small
// stack can still construct.
constexpr size_t kStackReserve = 64 * 1024;

}  // namespace

bool frame_has_room(ThreadNesting& nesting, uintptr_t frame) noexcept {
    if (nesting.stack_floor == kFloorUnknown) {
        StackBounds bounds = thread_stack_bounds();
        nesting.stack_floor = 0;
        if (bounds.low != 0) {
            size_t reserve = bounds.size / 4 < kStackReserve ? bounds.size / 4 : kStackReserve;
            nesting.stack_floor = bounds.low + reserve;
        }
        if (frame >= nesting.stack_floor) return true;
    }
    return raise_recursion_error();
}

bool raise_recursion_error() noexcept {
    // "maximum recursion depth exceeded while calling a Python object"
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kRecursionWhere);
    return false;
}

}  // namespace rt
