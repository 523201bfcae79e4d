#include "runtime/constants.h"

#include "runtime/method_function.h"

namespace rt {
namespace {

// The field as it is when an earlier attempt filled it, else what `make`
// gives; false when that failed, with its exception set.
template <typename T, typename Make>
bool keep_or_make(T*& field, Make make) noexcept {
    if (field == nullptr) field = make();
    return field != nullptr;
}

}  // namespace

int make_runtime_constants() noexcept {
    RuntimeConstants& c = runtime_constants;
    bool made =
        keep_or_make(c.empty_tuple, [] { return PyTuple_New(0); }) &&
        keep_or_make(c.empty_text, [] { return PyUnicode_FromStringAndSize(nullptr, 0); }) &&
        keep_or_make(c.coroutines_module_name,
                     [] { return PyUnicode_InternFromString("asyncio.coroutines"); }) &&
        keep_or_make(c.coroutine_marker_name,
                     [] { return PyUnicode_InternFromString("_is_coroutine"); }) &&
        keep_or_make(c.builtins_name,
                     [] { return PyUnicode_InternFromString("__builtins__"); }) &&
        keep_or_make(c.function_type, [] { return method_function_type_new(); });
    return made ? 0 : -1;
}

}  // namespace rt
