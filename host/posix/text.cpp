#include "host/posix/text.h"

#include "host/utf8.h"

namespace host_posix {
namespace {

std::optional<std::string> Convert(std::u16string_view text, bool host_path) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (point == 0) return std::nullopt;
        if (utf8::IsLowSurrogate(point)) return std::nullopt;
        if (utf8::IsHighSurrogate(point)) {
            if (i + 1 == text.size() || !utf8::IsLowSurrogate(text[i + 1])) return std::nullopt;
            point = utf8::Combine(point, text[i + 1]);
            ++i;
        }
        if (host_path && point == U'\\') point = U'/';
        utf8::Append(out, point);
    }
    return out;
}

}  // namespace

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
    return Convert(text, false);
}

std::optional<std::string> HostPathToUtf8(std::u16string_view path) {
    return Convert(path, true);
}

}  // namespace host_posix
