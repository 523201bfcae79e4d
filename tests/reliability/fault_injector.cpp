// Makes one allocation fail, as _testcapi.set_nomemory(k, k + 1) does, and
// tells afterwards whether that allocation was asked for by the module under
// test: whether, going out from the allocation along the call stack, a frame
// of the module's shared object comes before any frame where the interpreter
// runs Python code. (An allocation made for Python code that the module
// called, a Python __eq__ say, is the interpreter's: that frame comes first.)
// It also tells the allocation's site: the innermost return addresses on the
// stack outside this file, each as its shared object and offset there, which
// are the same in every process of one interpreter build. A fault is the
// interpreter's own only where its probe, without the module, fails at the
// same site the same way; the module's own faults happen at sites of their
// own.
//
//   arm(k, path, fd)  the k-th allocation from now on fails, once; at that
//                     moment a line is written to fd (if not -1): "i"
//                     (inside) or "o" (outside), then the site, so that a
//                     process that then dies still tells where its failed
//                     allocation was
//   disarm()          restores the allocators; returns (failed, inside)
//   last_site()       the site of the last failed allocation, or None
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

struct Hooked {
    PyMemAllocatorEx saved;
    PyMemAllocatorDomain domain;
};

Hooked hooked[3] = {{{}, PYMEM_DOMAIN_RAW}, {{}, PYMEM_DOMAIN_MEM}, {{}, PYMEM_DOMAIN_OBJ}};
bool armed = false;
Py_ssize_t countdown = -1;  // allocations left before the failing one
bool failed = false;
bool inside = false;
const void* target_base = nullptr;
// Where the interpreter runs Python code: its evaluation loop and the entries
// that call a Python function. Those a version lacks stay null.
const char* const kPythonRunners[] = {"_PyEval_EvalFrameDefault", "_PyFunction_Vectorcall",
                                      "_PyEval_Vector", "_PyEval_EvalCodeWithName",
                                      "PyEval_EvalCodeEx"};
constexpr int kRunners = sizeof(kPythonRunners) / sizeof(kPythonRunners[0]);
const void* runners[kRunners];

bool runs_python(const void* symbol) {
    for (const void* r : runners) {
        if (r != nullptr && r == symbol) return true;
    }
    return false;
}
int report_fd = -1;
const void* own_base = nullptr;  // this file's shared object
// Four frames tell the allocating call and who asked for it (an object made
// for the compiler's constants, not any list; a frame object made while a
// frame is cleared, not one made for a traceback).
constexpr int kSiteFrames = 4;
char site[512];  // written in the failing allocation: no allocation of its own

void note_site(void* const* frames, int n) {
    int length = 0, taken = 0;
    site[0] = '\0';
    for (int i = 0; i < n && taken < kSiteFrames; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
        if (info.dli_fbase == own_base) continue;
        const char* name = std::strrchr(info.dli_fname, '/');
        name = name ? name + 1 : info.dli_fname;
        unsigned long offset = static_cast<unsigned long>(static_cast<const char*>(frames[i]) -
                                                          static_cast<const char*>(info.dli_fbase));
        int wrote = std::snprintf(site + length, sizeof site - length, "%s%s+0x%lx",
                                  taken ? " < " : "", name, offset);
        if (wrote < 0 || wrote >= static_cast<int>(sizeof site) - length) break;
        length += wrote;
        ++taken;
    }
}

void note_failure() {
    failed = true;
    void* frames[128];
    int n = backtrace(frames, 128);
    for (int i = 0; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) == 0) continue;
        if (info.dli_fbase == target_base) {
            inside = true;
            break;
        }
        if (runs_python(info.dli_saddr)) break;
    }
    note_site(frames, n);
    if (report_fd >= 0) {
        char line[sizeof site + 3];
        int length = std::snprintf(line, sizeof line, "%c%s\n", inside ? 'i' : 'o', site);
        if (length < 0 || write(report_fd, line, static_cast<size_t>(length)) < 0) report_fd = -1;
    }
}

bool fail_now() {
    if (countdown < 0) return false;
    if (countdown-- == 0) {
        note_failure();
        return true;
    }
    return false;
}

Hooked* of(void* ctx) { return static_cast<Hooked*>(ctx); }

void* hook_malloc(void* ctx, size_t size) {
    if (fail_now()) return nullptr;
    return of(ctx)->saved.malloc(of(ctx)->saved.ctx, size);
}

void* hook_calloc(void* ctx, size_t nelem, size_t elsize) {
    if (fail_now()) return nullptr;
    return of(ctx)->saved.calloc(of(ctx)->saved.ctx, nelem, elsize);
}

void* hook_realloc(void* ctx, void* ptr, size_t size) {
    if (fail_now()) return nullptr;
    return of(ctx)->saved.realloc(of(ctx)->saved.ctx, ptr, size);
}

void hook_free(void* ctx, void* ptr) { of(ctx)->saved.free(of(ctx)->saved.ctx, ptr); }

void unhook() {
    if (!armed) return;
    for (Hooked& h : hooked) PyMem_SetAllocator(h.domain, &h.saved);
    armed = false;
    countdown = -1;
}

PyObject* arm(PyObject*, PyObject* args) {
    Py_ssize_t k;
    const char* path;
    int fd = -1;
    if (!PyArg_ParseTuple(args, "ns|i", &k, &path, &fd)) return nullptr;
    unhook();
    // The shared object is loaded already; its base address names it on
    // the stack. backtrace() is called once here so that its own first-use
    // set-up does not happen inside a hooked allocation.
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "%s is not loaded", path);
        return nullptr;
    }
    void* entry = dlsym(handle, "PyInit_fibre");
    Dl_info info;
    if (entry == nullptr || dladdr(entry, &info) == 0) {
        dlclose(handle);
        PyErr_Format(PyExc_RuntimeError, "no PyInit_fibre in %s", path);
        return nullptr;
    }
    target_base = info.dli_fbase;
    dlclose(handle);
    Dl_info own;
    if (dladdr(reinterpret_cast<void*>(&note_failure), &own) != 0) own_base = own.dli_fbase;
    for (int i = 0; i < kRunners; ++i) runners[i] = dlsym(RTLD_DEFAULT, kPythonRunners[i]);
    void* warm[4];
    backtrace(warm, 4);
    failed = inside = false;
    site[0] = '\0';
    report_fd = fd;
    countdown = k;
    for (Hooked& h : hooked) {
        PyMem_GetAllocator(h.domain, &h.saved);
        PyMemAllocatorEx mine = {&h, hook_malloc, hook_calloc, hook_realloc, hook_free};
        PyMem_SetAllocator(h.domain, &mine);
    }
    armed = true;
    Py_RETURN_NONE;
}

PyObject* disarm(PyObject*, PyObject*) {
    unhook();
    return Py_BuildValue("(OO)", failed ? Py_True : Py_False, inside ? Py_True : Py_False);
}

PyObject* last_site(PyObject*, PyObject*) {
    if (!failed || site[0] == '\0') Py_RETURN_NONE;
    return PyUnicode_DecodeFSDefault(site);
}

PyMethodDef methods[] = {
    {"arm", arm, METH_VARARGS, nullptr},
    {"disarm", disarm, METH_NOARGS, nullptr},
    {"last_site", last_site, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_fault_injector", nullptr, -1, methods,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__fault_injector(void) {
    return PyModule_Create(&definition);
}
