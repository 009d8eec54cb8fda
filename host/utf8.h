// UTF-8 spelling of UTF-16 texts, shared by the platform layers that hand
// device names to UTF-8 interfaces (POSIX paths, the device trace).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

inline bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of a surrogate pair.
inline char32_t Combine(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

inline void Append(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Calls take(point) for each code point of the text, a surrogate pair being
// one, and lone(unit) for each surrogate that is not half of a pair.
template <typename Point, typename Lone>
void ForEachPoint(std::u16string_view text, Point take, Lone lone) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            take(Combine(unit, text[i + 1]));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            lone(unit);
        } else {
            take(unit);
        }
    }
}

// The UTF-8 of a text that a POSIX call can take, or none for a text it cannot
// carry: a lone surrogate has no UTF-8, and a zero unit would cut the C string
// short.
inline std::optional<std::string> FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    bool carried = true;
    ForEachPoint(
        text,
        [&](char32_t point) {
            if (point == 0) carried = false;
            Append(out, point);
        },
        [&](char32_t) { carried = false; });
    if (!carried) return std::nullopt;
    return out;
}

}  // namespace utf8
