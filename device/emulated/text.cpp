#include "device/emulated/text.h"

#include <cstdio>

#include "host/utf8.h"

namespace emulated {

namespace {

// Calls take(point) for each code point and lone(unit) for each lone surrogate.
template <typename Point, typename Lone>
void ForEachPoint(std::u16string_view units, Point take, Lone lone) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (utf8::IsHighSurrogate(unit) && i + 1 < units.size() && utf8::IsLowSurrogate(units[i + 1])) {
            take(utf8::Combine(unit, units[i + 1]));
            ++i;
        } else if (utf8::IsHighSurrogate(unit) || utf8::IsLowSurrogate(unit)) {
            lone(unit);
        } else {
            take(unit);
        }
    }
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t point;
        char32_t least;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (bytes.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        if (point < 0x10000) {
            out += static_cast<char16_t>(point);
        } else {
            out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
        i += length;
    }
    return out;
}

std::string TraceText(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    char escape[8];
    ForEachPoint(
        units,
        [&](char32_t point) {
            if (point == u'%') {
                out += "%25";
            } else if (point < 0x20) {
                (void)std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(point));
                out += escape;
            } else {
                utf8::Append(out, point);
            }
        },
        [&](char32_t unit) {
            (void)std::snprintf(escape, sizeof escape, "%%u%04X", static_cast<unsigned>(unit));
            out += escape;
        });
    return out;
}

std::size_t UnitLength(const char16_t* units) {
    std::size_t length = 0;
    while (units[length] != 0) ++length;
    return length;
}

}  // namespace emulated
