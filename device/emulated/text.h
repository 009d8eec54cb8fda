// Text conversions of the emulated device: host names arrive as UTF-8 bytes,
// device names are UTF-16 units, and the trace must show any unit sequence,
// including lone surrogates, on one readable line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulated {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no truncated sequences. Anything else yields no text.
std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes);

// "%" as "%25", a unit below 0x20 as "%XX", a lone surrogate as "%uXXXX",
// everything else as UTF-8.
std::string TraceText(std::u16string_view units);

// The length of a zero-terminated unit string.
std::size_t UnitLength(const char16_t* units);

}  // namespace emulated
