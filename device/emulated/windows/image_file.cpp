#include <windows.h>

#include "device/emulated/image_file.h"

namespace emulated {

// GetFileType tells a file on a disk from a pipe or a device.
std::optional<std::string> ReadImageFile(const std::filesystem::path& where, const std::string& name,
                                         std::string& text) {
    const HANDLE file = CreateFileW(where.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot read the image " + name + ": Windows error " + std::to_string(GetLastError());
    std::optional<std::string> refusal;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        refusal = name + " is not a regular file, so it is not read as an image";
    } else if (!GetFileSizeEx(file, &size)) {
        refusal = "cannot read the image " + name + ": Windows error " + std::to_string(GetLastError());
    } else if (static_cast<std::uint64_t>(size.QuadPart) > kMaxImageBytes) {
        refusal = TooLarge(name);
    } else {
        char chunk[65536];
        DWORD got = 0;
        while (!refusal) {
            if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr))
                refusal =
                    "cannot read the image " + name + ": Windows error " + std::to_string(GetLastError());
            else if (got == 0)
                break;
            else if (text.size() + got > kMaxImageBytes)
                refusal = TooLarge(name);
            else
                text.append(chunk, got);
        }
    }
    (void)CloseHandle(file);
    return refusal;
}

}  // namespace emulated
