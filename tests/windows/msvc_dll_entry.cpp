// Stands in for the part of MSVC's C runtime startup that a DLL needs,
// which is not available here: the entry point runs the dynamic
// initializers that the compiler lists in the .CRT$XCU section, between
// the markers of .CRT$XCA and .CRT$XCZ (the linker sorts the sections by
// name), once, when the process loads the DLL. _fltused is the marker the
// compiler references from every object that uses floating point.
// Without <windows.h>: the entry needs only its signature and one constant.
const unsigned long dll_process_attach = 1;

typedef void(__cdecl* initializer)(void);

#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
extern "C" __declspec(allocate(".CRT$XCA")) const initializer fibre_xc_a = nullptr;
extern "C" __declspec(allocate(".CRT$XCZ")) const initializer fibre_xc_z = nullptr;

extern "C" int _fltused = 0x9875;

extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long reason, void*) {
    if (reason == dll_process_attach) {
        for (const initializer* p = &fibre_xc_a + 1; p < &fibre_xc_z; ++p) {
            if (*p) (*p)();
        }
    }
    return 1;
}
