// Compiled by the cross compiler with the module's flags: fails to compile
// unless the Windows configuration, not the interpreter's Unix one, is in
// force and agrees with the compiler.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#if !defined(FIBRE_WINDOWS_PYCONFIG)
#error "the interpreter's own pyconfig.h was used, not the Windows configuration"
#endif
#if !defined(MS_WIN32) || !defined(MS_WIN64) || !defined(MS_WINDOWS)
#error "MS_WIN32, MS_WIN64 and MS_WINDOWS must all be defined"
#endif
#if !defined(Py_ENABLE_SHARED) || !defined(HAVE_DECLSPEC_DLL)
#error "the interpreter must be a DLL that the module imports from"
#endif

static_assert(sizeof(long) == 4, "long is 4 bytes on 64-bit Windows");
static_assert(SIZEOF_LONG == sizeof(long), "SIZEOF_LONG");
static_assert(sizeof(Py_ssize_t) == 8, "Py_ssize_t is 8 bytes");
static_assert(static_cast<Py_ssize_t>(-1) < 0, "Py_ssize_t is signed");
static_assert(SIZEOF_SIZE_T == sizeof(size_t) && sizeof(size_t) == 8, "SIZEOF_SIZE_T");
static_assert(SIZEOF_VOID_P == sizeof(void*) && sizeof(void*) == 8, "SIZEOF_VOID_P");
static_assert(SIZEOF_LONG_LONG == sizeof(long long) && sizeof(long long) == 8, "SIZEOF_LONG_LONG");
static_assert(SIZEOF_INT == sizeof(int), "SIZEOF_INT");
static_assert(SIZEOF_SHORT == sizeof(short), "SIZEOF_SHORT");
static_assert(SIZEOF_WCHAR_T == sizeof(wchar_t) && sizeof(wchar_t) == 2, "SIZEOF_WCHAR_T");
static_assert(SIZEOF_TIME_T == sizeof(time_t), "SIZEOF_TIME_T");
static_assert(sizeof(Py_hash_t) == 8, "hashes follow Py_ssize_t");
static_assert(PY_SSIZE_T_MAX == 0x7fffffffffffffffLL, "PY_SSIZE_T_MAX");
