// The interpreter version the module was built for, against the running one.
#pragma once

#include <cstdint>

namespace fibre {

// Reads up to four dotted components of a version text, weighted 2^24, 2^16,
// 2^8 and 1 and added without masking; the read stops at the first character
// after a component that is not ".".
uint32_t parse_version(const char* text) noexcept;

// Whether a parsed version has the build's major and minor version.
bool version_matches_build(uint32_t version) noexcept;

// Warns (RuntimeWarning) when `version_text` names another major.minor than
// the build's. 0, or -1 when the warnings filters turned the warning into an
// error, which is then pending.
int check_version(const char* version_text) noexcept;

}  // namespace fibre
