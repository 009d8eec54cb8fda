// UTF-16 host paths of the Win32 calls as the UTF-8 byte strings of POSIX calls,
// and the system's bytes (arguments, paths it reports) as UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host_posix {

// utf16::ToUtf8 of the path, whose folder separator "\" becomes "/".
std::optional<std::string> HostPathToUtf8(std::u16string_view path);

// The UTF-16 of bytes that are UTF-8. Of a text that is not, each byte from
// 0x80 up keeps its place as one of the lone surrogates U+DC80 to U+DCFF,
// which name no file on this host, and every other byte is the unit of its
// value.
std::u16string WideOfBytes(std::string_view bytes);

}  // namespace host_posix
