// The interpreter configuration of CPython's 64-bit Windows build, for
// compiling the module against an interpreter's headers with a cross
// compiler. It stands in for the pyconfig.h of a Windows installation and
// holds only what the public headers ask for. The facts are those of the
// Windows build:
// - LLP64: long is 4 bytes; pointers, size_t and long long are 8; wchar_t
//   is 2 (UTF-16);
// - the interpreter is a DLL (python3X.dll) that extension modules import
//   from, so PyAPI_FUNC and PyAPI_DATA mean __declspec(dllimport) and
//   PyMODINIT_FUNC means __declspec(dllexport);
// - Py_ssize_t is the header's own 64-bit signed type.
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64)
#error "this configuration describes 64-bit Windows only"
#endif

// Tells the configuration probe that this file, not a Unix pyconfig.h, is
// in force.
#define FIBRE_WINDOWS_PYCONFIG 1

#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define WITH_PYMALLOC 1

#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
// Process ids are ints on Windows.
#define SIZEOF_PID_T SIZEOF_INT

#define HAVE_LONG_LONG 1
#define PY_LONG_LONG long long
#define HAVE_WCHAR_H 1
#define HAVE_STDDEF_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_ERRNO_H 1
#define HAVE_COPYSIGN 1
#define HAVE_ROUND 1
#define HAVE_HYPOT 1
// Text is UTF-16, so wchar_t is usable as Py_UNICODE.
#define HAVE_USABLE_WCHAR_T

#define HAVE_PY_SSIZE_T 1
typedef long long Py_ssize_t;
// From 3.11 the headers take the limit from a configuration that defines
// the type itself; before, they derive it and would see this as a
// redefinition. Python.h reads patchlevel.h first.
#if PY_VERSION_HEX >= 0x030B0000
#define PY_SSIZE_T_MAX 0x7fffffffffffffffLL
#endif

#endif  // Py_CONFIG_H
