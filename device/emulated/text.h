// Text conversions of the emulated device: host names arrive as UTF-8 bytes,
// device names are UTF-16 units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulated {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no truncated sequences. Anything else yields no text.
std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes);

// The length of a zero-terminated unit string.
std::size_t UnitLength(const char16_t* units);

}  // namespace emulated
