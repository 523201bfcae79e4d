// The bodies of runtime/compat.h's items that are too long to read inline.
#include "runtime/compat.h"

#include <cstring>

namespace rt {

int finish_spec_type(PyTypeObject* type, const char* short_name, Py_ssize_t weaklist_offset,
                     Py_ssize_t dict_offset, Py_ssize_t vectorcall_offset,
                     unsigned long vectorcall_flags) noexcept {
    type->tp_name = short_name;
#if PY_VERSION_HEX >= 0x03090000
    (void)weaklist_offset;
    (void)dict_offset;
    (void)vectorcall_flags;
    if (vectorcall_offset != 0) {
        Ref dict = Ref::steal(PyType_GetDict(type));
        if (!dict || PyDict_DelItemString(dict.get(), "__vectorcalloffset__") < 0) return -1;
    }
#else
    for (PyMemberDef* m = type->tp_members; m != nullptr && m->name != nullptr; ++m) {
        if (std::strcmp(m->name, "__module__") != 0) continue;
        Ref member = Ref::steal(PyDescr_NewMember(type, m));
        if (!member || PyDict_SetItemString(type->tp_dict, m->name, member.get()) < 0) return -1;
    }
    type->tp_weaklistoffset = weaklist_offset;
    type->tp_dictoffset = dict_offset;
#if PY_VERSION_HEX >= 0x03080000
    type->tp_vectorcall_offset = vectorcall_offset;
#else
    (void)vectorcall_offset;
#endif
    type->tp_flags |= vectorcall_flags;
#endif
    PyType_Modified(type);
    return 0;
}

}  // namespace rt
