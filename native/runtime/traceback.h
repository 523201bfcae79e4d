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
void add_traceback(PyObject* globals, const char* function_name, int32_t line,
                   const char* file_name) noexcept;

// Read-only view for the native tests.
const TracebackCodeCache& traceback_code_cache() noexcept;

}  // namespace rt
