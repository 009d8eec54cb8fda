// Folder mode on Windows hosts, for the stand-in rapi.dll: names are UTF-16
// on both sides, so they pass unit for unit.
#include <windows.h>

#include "device/emulated/folder_tree.h"
#include "host/file_identity.h"

namespace emulated {

namespace {

namespace fs = std::filesystem;

fs::path HostName(std::u16string_view component) {
    return fs::path(fs::path::string_type(component.begin(), component.end()));
}

// The folder a path names, links followed: its identity and, where Windows
// can say (from Vista; Wine too), its path with no link left in it, which the
// climb needs because Windows takes ".." off the text before it follows any
// link. Error 0 with nothing found: the path names no folder.
struct FoundFolder {
    HostFileIdentity identity;
    std::wstring final_path;
};

std::optional<FoundFolder> FindFolder(const std::wstring& path, DWORD& error) {
    error = 0;
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) error = 0;
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::optional<FoundFolder> found;
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        found = FoundFolder{IdentityOf(info), path};
        // Looked up, not imported: the stand-in still loads where the call is missing.
        using FinalPathCall = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
        const auto final_path = reinterpret_cast<FinalPathCall>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
        if (final_path != nullptr) {
            std::wstring text(MAX_PATH, L'\0');
            DWORD length = final_path(handle, text.data(), static_cast<DWORD>(text.size()), 0);
            if (length >= text.size()) {
                text.resize(length);
                length = final_path(handle, text.data(), static_cast<DWORD>(text.size()), 0);
            }
            if (length > 0 && length < text.size()) found->final_path = text.substr(0, length);
        }
    }
    (void)CloseHandle(handle);
    return found;
}

// The path of the folder above, or none at the top of a volume.
std::optional<std::wstring> ParentPath(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    const std::size_t cut = path.find_last_of(L'\\');
    // "\\?\Z:" and "Z:" are the top; so is a text with no folder above it.
    if (cut == std::wstring::npos || path.back() == L':' || cut < 4) return std::nullopt;
    path.resize(cut);
    if (path.back() == L':') path += L'\\';
    return path;
}

// Whether the folder found, or one above it, is the ancestor.
std::optional<bool> IsWithin(const FoundFolder& folder, const HostFileIdentity& ancestor, DWORD& error) {
    if (folder.identity == ancestor) return true;
    for (auto path = ParentPath(folder.final_path); path; path = ParentPath(*path)) {
        const auto above = FindFolder(*path, error);
        if (!above) {
            if (error == 0) error = ERROR_PATH_NOT_FOUND;
            return std::nullopt;
        }
        if (above->identity == ancestor) return true;
    }
    return false;
}

std::string ErrorText(DWORD error) {
    return "Windows error " + std::to_string(error);
}

class FolderFileReader : public FileReader {
public:
    explicit FolderFileReader(HANDLE file) : file_(file) {}
    ~FolderFileReader() override { (void)CloseHandle(file_); }
    FolderFileReader(const FolderFileReader&) = delete;
    FolderFileReader& operator=(const FolderFileReader&) = delete;

    bool Read(void* buffer, std::uint32_t request, std::uint32_t& delivered) override {
        auto* out = static_cast<char*>(buffer);
        std::uint32_t got = 0;
        while (got < request) {
            DWORD count = 0;
            if (!ReadFile(file_, out + got, request - got, &count, nullptr)) return false;
            if (count == 0) break;
            got += count;
        }
        delivered = got;
        return true;
    }

private:
    HANDLE file_;
};

bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Windows' own calls throughout: MinGW's std::filesystem takes a link for
// what it leads to, and a link is neither shown nor followed here.
class WindowsFolderTree : public FolderTree {
public:
    explicit WindowsFolderTree(fs::path root) : root_(std::move(root)) {}
    ~WindowsFolderTree() override {
        for (const HANDLE held : held_) (void)CloseHandle(held);
    }
    WindowsFolderTree(const WindowsFolderTree&) = delete;
    WindowsFolderTree& operator=(const WindowsFolderTree&) = delete;

    std::optional<std::string> Judge() override {
        DWORD error = 0;
        std::error_code no_path;
        const auto mods = FindFolder(fs::absolute(HOST_MODULE_FOLDER, no_path).wstring(), error);
        // Without mods.d nothing can be overwritten, unless one comes about
        // later: the arming holds every file of the device all the same.
        if (!mods && error == 0) return std::nullopt;
        const auto root = mods ? FindFolder(root_.wstring(), error) : std::nullopt;
        if (!root)
            return RefusalFor(std::nullopt, std::nullopt, ErrorText(error ? error : ERROR_PATH_NOT_FOUND));
        const auto mods_within = IsWithin(*mods, root->identity, error);
        const auto folder_within = IsWithin(*root, mods->identity, error);
        return RefusalFor(mods_within, folder_within, ErrorText(error));
    }

    // Only a folder found apart from mods.d is read whole: one that holds the
    // working folder may be the whole disk.
    bool ArmAgainstWriters() override {
        HoldEveryFile(root_);
        return true;
    }

    // Opened with the sharing the tool asked for, which lets no writer in:
    // Windows itself then refuses to open the file for writing while it is
    // read, whatever path leads there.
    std::unique_ptr<FileReader> Open(std::u16string_view path, std::uint32_t sharing) override {
        const auto file = Resolve(path, false);
        if (!file) return nullptr;
        const HANDLE handle = CreateFileW(
            file->c_str(), GENERIC_READ, sharing & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info) || IsLink(info.dwFileAttributes) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            (void)CloseHandle(handle);
            return nullptr;
        }
        try {
            return std::make_unique<FolderFileReader>(handle);
        } catch (...) {
            (void)CloseHandle(handle);
            throw;
        }
    }

protected:
    bool ListHost(std::u16string_view directory, std::vector<ListedEntry>& entries) override {
        const auto dir = Resolve(directory, true);
        if (!dir) return false;
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((*dir / L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
        bool listed = true;
        try {
            do {
                const std::wstring_view name(found.cFileName);
                if (name == L"." || name == L".." || IsLink(found.dwFileAttributes)) continue;
                Show(entries, std::u16string(name.begin(), name.end()),
                     (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
            } while (FindNextFileW(search, &found));
            listed = GetLastError() == ERROR_NO_MORE_FILES;
        } catch (...) {
            (void)FindClose(search);
            throw;
        }
        (void)FindClose(search);
        return listed;
    }

private:
    // Every file of the folder is held open for the connection, for reading
    // and shared for reading only, as the device holds the file it reads:
    // Windows itself then turns away every writer of any of them, whatever
    // path leads there, a mods.d swapped for a link into the folder among
    // them, and not only of the one being read. Links are neither followed
    // nor held, and a file that does not open is left as it is.
    void HoldEveryFile(const fs::path& folder) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        std::vector<fs::path> folders;
        do {
            const std::wstring_view name(found.cFileName);
            if (name == L"." || name == L".." || IsLink(found.dwFileAttributes)) continue;
            const fs::path inner = folder / name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                folders.push_back(inner);
                continue;
            }
            const HANDLE held = CreateFileW(inner.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (held != INVALID_HANDLE_VALUE) held_.push_back(held);
        } while (FindNextFileW(search, &found));
        (void)FindClose(search);
        for (const fs::path& inner : folders) HoldEveryFile(inner);
    }

    // The host path of a device text, walked without following links: each
    // folder on the way, and what the text names, must be no link.
    std::optional<fs::path> Resolve(std::u16string_view text, bool directory) const {
        const auto components = Components(text, directory);
        if (!components) return std::nullopt;
        fs::path host = root_;
        for (std::size_t i = 0; i < components->size(); ++i) {
            host /= HostName((*components)[i]);
            const DWORD attributes = GetFileAttributesW(host.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || IsLink(attributes)) return std::nullopt;
            const bool want_file = i + 1 == components->size() && !directory;
            if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == want_file) return std::nullopt;
        }
        return host;
    }

    fs::path root_;
    // Taken by the arming at the connection.
    std::vector<HANDLE> held_;
};

}  // namespace

std::unique_ptr<FolderTree> MakeHostFolderTree(const fs::path& root) {
    return std::make_unique<WindowsFolderTree>(root);
}

}  // namespace emulated
