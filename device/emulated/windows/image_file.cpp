#include <windows.h>

#include "device/emulated/image_file.h"

namespace emulated {
namespace {

std::string LastError() {
    return "Windows error " + std::to_string(GetLastError());
}

HostFileRead Failed() {
    return {HostFileRead::Outcome::Failed, LastError()};
}

// GetFileType tells a file on a disk from a pipe or a device.
HostFileRead ReadOpened(HANDLE file, std::uint64_t most, std::string& text) {
    if (GetFileType(file) != FILE_TYPE_DISK) return {HostFileRead::Outcome::Irregular, "not a regular file"};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return Failed();
    if (static_cast<std::uint64_t>(size.QuadPart) > most) return {HostFileRead::Outcome::TooLarge, {}};
    return AppendChunks(most, text,
                        [file](char* chunk, std::size_t size, std::size_t& got, std::string& why) {
                            DWORD read_now = 0;
                            if (!ReadFile(file, chunk, static_cast<DWORD>(size), &read_now, nullptr)) {
                                why = LastError();
                                return false;
                            }
                            got = read_now;
                            return true;
                        });
}

}  // namespace

HostFileRead ReadRegularHostFile(const std::filesystem::path& where, std::uint64_t most, std::string& text) {
    const HANDLE file = CreateFileW(where.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    HostFileRead read = ReadOpened(file, most, text);
    (void)CloseHandle(file);
    return read;
}

}  // namespace emulated
