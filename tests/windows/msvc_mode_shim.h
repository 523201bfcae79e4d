// Force-included (/FI) by scripts/windows-wine.py when clang compiles in MSVC
// mode (--driver-mode=cl) against MinGW-w64's headers and libstdc++'s, as
// MSVC's own are not available here. It fixes only where those headers
// clash with _MSC_VER mode, and changes nothing the module's code or the
// interpreter's headers see:
// - libstdc++'s configuration expects GCC's predefined description of
//   __int128 and stops with a #warning without it;
// - with _MSC_VER, _mingw.h spells noreturn, const, deprecated and nothrow
//   as __declspec(...), which MinGW-w64's headers place after the
//   declarator, where only GCC's attribute syntax may stand;
// - with _MSC_VER and no __GNUC__, _mingw.h defines __attribute__(x) as
//   nothing, which strips the vector types of clang's own intrinsic
//   headers (winnt.h includes them, so every file with windows.h fails);
//   clang reads GCC's attribute syntax in MSVC mode as well;
// - math.h's inline bodies (expf as exp, ...) would be emitted as strong
//   definitions in every object in MSVC mode and call functions that only
//   MinGW's own runtime supplies; without them the functions come from the
//   C runtime DLL, as with MSVC.
#ifndef FIBRE_MSVC_MODE_SHIM_H
#define FIBRE_MSVC_MODE_SHIM_H

#if !defined(_MSC_VER) || !defined(__clang__)
#error "this shim is for clang in MSVC mode only"
#endif

#define __GLIBCXX_TYPE_INT_N_0 __int128
#define __GLIBCXX_BITSIZE_INT_N_0 128

#include <_mingw.h>

#undef __attribute__

#undef __MINGW_ATTRIB_NORETURN
#define __MINGW_ATTRIB_NORETURN __attribute__((__noreturn__))
#undef __MINGW_ATTRIB_CONST
#define __MINGW_ATTRIB_CONST __attribute__((__const__))
#undef __MINGW_ATTRIB_DEPRECATED
#define __MINGW_ATTRIB_DEPRECATED __attribute__((__deprecated__))
#undef __MINGW_ATTRIB_DEPRECATED_MSG
#define __MINGW_ATTRIB_DEPRECATED_MSG(x) __attribute__((__deprecated__(x)))
#undef __MINGW_NOTHROW
#define __MINGW_NOTHROW __attribute__((__nothrow__))

#ifndef __CRT__NO_INLINE
#define __CRT__NO_INLINE 1
#endif

#endif  // FIBRE_MSVC_MODE_SHIM_H
