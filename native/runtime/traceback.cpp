#include "runtime/traceback.h"

#include <cstring>

#include "runtime/compat.h"
#include "runtime/internals.h"

namespace rt {
namespace {

constexpr int32_t kGrowth = 64;

TracebackCodeCache cache;  // zero-initialised: no array until the first insertion

// Position of the first entry whose line is not below `line`.
int32_t bisect(const TracebackCodeEntry* entries, int32_t count, int32_t line) noexcept {
    if (line > entries[count - 1].line) return count;
    int32_t start = 0, end = count - 1, mid = 0;
    while (start < end) {
        mid = start + (end - start) / 2;
        if (line < entries[mid].line) {
            end = mid;
        } else if (line > entries[mid].line) {
            start = mid + 1;
        } else {
            return mid;
        }
    }
    return line <= entries[mid].line ? mid : mid + 1;
}

PyObject* find_code(int32_t line) noexcept {
    if (line == 0 || cache.entries == nullptr) return nullptr;
    int32_t pos = bisect(cache.entries, cache.count, line);
    if (pos < cache.count && cache.entries[pos].line == line) return cache.entries[pos].code_object;
    return nullptr;
}

// A failed allocation only means the placeholder is not kept: the report it
// serves still goes ahead, so nothing here raises.
void insert_code(int32_t line, PyObject* code) noexcept {
    if (line == 0) return;
    if (cache.entries == nullptr) {
        auto* entries =
            static_cast<TracebackCodeEntry*>(PyMem_Malloc(kGrowth * sizeof(TracebackCodeEntry)));
        if (entries == nullptr) return;
        Py_INCREF(code);
        entries[0] = {code, line};
        cache.entries = entries;
        cache.count = 1;
        cache.capacity = kGrowth;
        return;
    }
    int32_t pos = bisect(cache.entries, cache.count, line);
    if (pos < cache.count && cache.entries[pos].line == line) {
        // Making the placeholder ran interpreter code that reported this line first.
        PyObject* old = cache.entries[pos].code_object;
        Py_INCREF(code);
        cache.entries[pos].code_object = code;
        Py_DECREF(old);
        return;
    }
    if (cache.count == cache.capacity) {
        int32_t capacity = cache.capacity + kGrowth;
        auto* entries = static_cast<TracebackCodeEntry*>(
            PyMem_Realloc(cache.entries, static_cast<size_t>(capacity) * sizeof(TracebackCodeEntry)));
        if (entries == nullptr) return;
        cache.entries = entries;
        cache.capacity = capacity;
    }
    for (int32_t i = cache.count; i > pos; --i) cache.entries[i] = cache.entries[i - 1];
    Py_INCREF(code);
    cache.entries[pos] = {code, line};
    ++cache.count;
}

}  // namespace

void add_traceback(PyObject* globals, const char* function_name, int32_t line,
                   const char* file_name) noexcept {
    PyThreadState* tstate = PyThreadState_Get();
    // Held while the placeholder and the frame are made: from 3.8 the
    // frame's lookups of `__builtins__` (and, on 3.12, `__name__`) in the
    // globals take any pending error for their own failure, and a namespace
    // without those keys would then lose the entry.
    SavedError pending;
    pending.fetch();
    Ref code = Ref::new_ref(find_code(line));
    if (!code) {
        code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file_name, function_name, line)));
        if (!code) return;  // the creation's error replaces the reported one
        insert_code(line, code.get());
    }
    PyFrameObject* frame = PyFrame_New(tstate, reinterpret_cast<PyCodeObject*>(code.get()), globals,
                                       nullptr);
    if (frame == nullptr) return;  // as above
    Ref frame_ref = Ref::steal(reinterpret_cast<PyObject*>(frame));
    pending.restore();
    frame_set_line(frame, line);
    PyTraceBack_Here(frame);
}

const TracebackCodeCache& traceback_code_cache() noexcept { return cache; }

}  // namespace rt
