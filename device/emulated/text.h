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

// Yields no text when the units hold a lone surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view units);

// The length of a zero-terminated unit string.
std::size_t UnitLength(const char16_t* units);

}  // namespace emulated
