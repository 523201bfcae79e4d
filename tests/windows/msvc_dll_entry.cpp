// Stands in for the part of MSVC's C runtime startup that a DLL needs,
// which is not available here: the entry point runs the dynamic
// initializers that the compiler lists in the .CRT$XCU section, between
// the markers of .CRT$XCA and .CRT$XCZ (the linker sorts the sections by
// name), once, when the process loads the DLL. _fltused is the marker the
// compiler references from every object that uses floating point.
// Without <windows.h>: the entry needs only its signature and one constant.
//
// It also gives the DLL the TLS directory that thread_local variables need,
// as the runtime's tlssup does: the compiler reaches them through
// _tls_index, which the loader fills in, and the template of their initial
// values lies between the .tls markers; the linker finds the directory by
// the name _tls_used.
const unsigned long dll_process_attach = 1;

typedef void(__cdecl* initializer)(void);

#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
extern "C" __declspec(allocate(".CRT$XCA")) const initializer fibre_xc_a = nullptr;
extern "C" __declspec(allocate(".CRT$XCZ")) const initializer fibre_xc_z = nullptr;

extern "C" int _fltused = 0x9875;

typedef void(__stdcall* tls_callback)(void*, unsigned long, void*);

// IMAGE_TLS_DIRECTORY64, with pointers for its addresses, so that the
// directory is constant data the loader reads before any code has run.
struct tls_directory {
    const void* start_of_raw_data;
    const void* end_of_raw_data;
    const void* address_of_index;
    const void* address_of_callbacks;
    unsigned long size_of_zero_fill;
    unsigned long characteristics;
};

#pragma section(".tls", long, read, write)
#pragma section(".tls$ZZZ", long, read, write)
#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLZ", long, read)
extern "C" {
unsigned long _tls_index = 0;
__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
extern __declspec(allocate(".CRT$XLA")) const tls_callback fibre_xl_a = nullptr;
extern __declspec(allocate(".CRT$XLZ")) const tls_callback fibre_xl_z = nullptr;
extern const tls_directory _tls_used = {
    &_tls_start,
    &_tls_end,
    &_tls_index,
    &fibre_xl_a + 1,
    0,
    0,
};
}

extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long reason, void*) {
    if (reason == dll_process_attach) {
        for (const initializer* p = &fibre_xc_a + 1; p < &fibre_xc_z; ++p) {
            if (*p) (*p)();
        }
    }
    return 1;
}
