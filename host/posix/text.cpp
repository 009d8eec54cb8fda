#include "host/posix/text.h"

#include <algorithm>

#include "host/utf16.h"

namespace host_posix {

std::optional<std::string> HostPathToUtf8(std::u16string_view path) {
    std::optional<std::string> bytes = utf16::ToUtf8(path);
    // "\" is a byte of its own in UTF-8, never part of another character's.
    if (bytes) std::replace(bytes->begin(), bytes->end(), '\\', '/');
    return bytes;
}

std::u16string WideOfBytes(std::string_view bytes) {
    std::optional<std::u16string> wide = utf16::FromUtf8(bytes);
    if (wide) return std::move(*wide);
    std::u16string kept;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        kept += static_cast<char16_t>(value < 0x80 ? value : 0xDC00 + value);
    }
    return kept;
}

}  // namespace host_posix
