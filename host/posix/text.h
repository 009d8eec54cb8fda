// UTF-16 texts of the Win32 calls as the UTF-8 byte strings of POSIX calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host_posix {

// No result for a text that POSIX cannot carry: a lone surrogate, or a zero
// unit, which would cut the C string short.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// The same for a host path, whose folder separator "\" becomes "/".
std::optional<std::string> HostPathToUtf8(std::u16string_view path);

}  // namespace host_posix
