/*
 * Packs a dotted version text into one integer, compares its upper half with the major and minor
 * version of the Python headers compiled against, and issues a RuntimeWarning naming both when
 * they differ.
 */
#include "command/connection/telnet/switch/fibre/version_check.h"

#include "runtime/python.h"

#include "command/connection/telnet/switch/fibre/module_state.h"

namespace fibre {

uint32_t parse_version(const char* text) noexcept {
    uint32_t version = 0;
    uint32_t factor = 0x01000000u;
    const char* p = text;
    while (factor != 0) {
        uint32_t number = 0;
        while (*p >= '0' && *p <= '9') {
            number = number * 10 + static_cast<uint32_t>(*p - '0');
            ++p;
        }
        version += number * factor;
        if (*p != '.') break;
        ++p;
        // The fourth weight, 1, shifts to 0 and ends the loop; "3.12.4" ends at the break before
        // that, as 0x030C0400.
        factor >>= 8;
    }
    return version;
}

bool version_matches_build(uint32_t version) noexcept {
    constexpr uint32_t build = (static_cast<uint32_t>(PY_MAJOR_VERSION) << 24) |
                               (static_cast<uint32_t>(PY_MINOR_VERSION) << 16);
    // Drops the two lower components, so patch releases match: 0x030C0400 becomes 0x030C0000, a
    // 3.12 build's value.
    return (version & ~0xFFFFu) == build;
}

int check_version(const char* version_text) noexcept {
    uint32_t version = parse_version(version_text);
    if (version_matches_build(version)) return 0;
    // PyOS_snprintf cuts at this size and still terminates the text.
    char message[200];
    // "compile time Python version 3.12 of module 'zarvin.command.connection.telnet.switch.fibre' does not match runtime version 3.13"
    PyOS_snprintf(message, sizeof(message),
                  "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, kModuleName, "does not match",
                  static_cast<int>(version >> 24), static_cast<int>((version >> 16) & 0xFF));
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

}  // namespace fibre
