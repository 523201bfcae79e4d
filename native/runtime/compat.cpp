// The bodies of runtime/compat.h's items that are too long to read inline.
#include "runtime/compat.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__) || defined(__linux__)
#include <pthread.h>
#endif

// glibc 2.32 and 2.34 moved the thread calls into libc under new symbol
// versions, which a module built against them would require, and so no
// longer load where manylinux2014 (glibc 2.17) promises it will. The
// versions every glibc since the architecture's first still has are named
// instead; an older glibc finds them in libpthread, which the interpreter
// loads. An assembler directive of GCC and Clang, the compilers of every
// glibc platform (cl.exe builds only for Windows, which needs none).
#if defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#if __GLIBC_PREREQ(2, 32) && defined(__x86_64__)
#define RT_GLIBC_BASE_VERSION "GLIBC_2.2.5"
#elif __GLIBC_PREREQ(2, 32) && defined(__aarch64__)
#define RT_GLIBC_BASE_VERSION "GLIBC_2.17"
#endif
#endif
#ifdef RT_GLIBC_BASE_VERSION
__asm__(".symver pthread_getattr_np, pthread_getattr_np@" RT_GLIBC_BASE_VERSION);
__asm__(".symver pthread_attr_getstack, pthread_attr_getstack@" RT_GLIBC_BASE_VERSION);
__asm__(".symver pthread_attr_destroy, pthread_attr_destroy@" RT_GLIBC_BASE_VERSION);
#endif

namespace rt {

StackBounds thread_stack_bounds() noexcept {
    StackBounds bounds = {0, 0};
#if defined(_WIN32)
    // The reservation the running stack lies in, guard pages included; the
    // committed region around this frame reaches up to the stack's top.
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(&region, &region, sizeof(region)) == 0) return bounds;
    bounds.low = reinterpret_cast<uintptr_t>(region.AllocationBase);
    bounds.size = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize - bounds.low;
#elif defined(__APPLE__)
    pthread_t self = pthread_self();
    bounds.size = pthread_get_stacksize_np(self);
    bounds.low = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(self)) - bounds.size;
#elif defined(__linux__)
    // glibc reads the main thread's from the process's mappings and the
    // stack size limit, a thread's from its descriptor.
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        bounds.low = reinterpret_cast<uintptr_t>(address);
        bounds.size = size;
    }
    pthread_attr_destroy(&attributes);
#endif
    return bounds;
}

}  // namespace rt
