// Traceback entries for functions that run in no interpreter frame of their
// own: a placeholder code object per source line, cached for the process,
// and a fresh frame around it for every entry.
#pragma once

#include "runtime/python.h"

#include <cstdint>

namespace rt {

struct TracebackCodeEntry {
    PyObject* code_object;  // owned
    int32_t line;
};

// Sorted by line, no line twice; lives as long as the process.
struct TracebackCodeCache {
    int32_t count;
    int32_t capacity;
    TracebackCodeEntry* entries;
};

// Adds an entry naming `function_name` at `line` of `file_name` to the
// traceback of the pending exception, with `globals` as the frame's globals.
// Leaves that exception pending; raises nothing of its own.
//
// The placeholder cache is keyed by the line alone: the first report at a
// line makes its code object, and every later report at that line reuses it,
// so it shows the first report's function name and file name whatever it
// passes itself. A host that reports one line for two functions gets the
// name of whichever reported first; the fibre module reports line 18 both
// from its module body (making and storing the constructor) and from the
// constructor's argument binding.
void add_traceback(PyObject* globals, const char* function_name, int32_t line,
                   const char* file_name) noexcept;

// Read-only view for the native tests.
const TracebackCodeCache& traceback_code_cache() noexcept;

}  // namespace rt
