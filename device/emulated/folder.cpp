#include "device/emulated/folder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif
#endif

#include "device/emulated/image.h"
#include "device/emulated/text.h"

namespace emulated {

namespace {

namespace fs = std::filesystem;

constexpr bool kNarrowHostNames = std::is_same_v<fs::path::value_type, char>;

[[maybe_unused]] std::optional<fs::path> HostName(std::u16string_view component) {
    if constexpr (kNarrowHostNames) {
        auto utf8 = Utf16ToUtf8(component);
        if (!utf8) return std::nullopt;
        return fs::path(*utf8);
    } else {
        return fs::path(fs::path::string_type(component.begin(), component.end()));
    }
}

// A template, so that only the branch of this host's kind of name is compiled.
template <typename NativeName>
std::optional<std::u16string> DeviceNameOf(const NativeName& native) {
    if constexpr (std::is_same_v<typename NativeName::value_type, char>)
        return Utf8ToUtf16(native);
    else
        return std::u16string(native.begin(), native.end());
}

[[maybe_unused]] std::optional<std::u16string> DeviceName(const fs::path& name) {
    return DeviceNameOf(name.native());
}

// The folder the tool copies module files into, named as the tool names it.
constexpr char kHostFolder[] = "mods.d";

// What keeps a folder from serving as the device, from where mods.d lies
// against it: at or below the folder, and the folder at or below mods.d;
// either unknown when the climb there failed, for the reason given.
std::optional<std::string> RefusalFor(std::optional<bool> mods_within, std::optional<bool> folder_within,
                                      const std::string& failure) {
    const std::string mods = std::string(kHostFolder) + " of the working folder";
    const std::string overwritten = ": the copies would overwrite the very files they are read from";
    if (!mods_within || !folder_within) return "cannot be checked against " + mods + ": " + failure;
    if (*mods_within && *folder_within) return "is " + mods + overwritten;
    if (*mods_within) return "holds " + mods + overwritten;
    if (*folder_within) return "lies in " + mods + ", which must hold nothing but the copies";
    return std::nullopt;
}

// The components of a directory text ("\", "\a\b\") or a file text ("\a\b");
// none when the text could name nothing in the folder or climb out of it.
std::optional<std::vector<std::u16string_view>> Components(std::u16string_view text, bool directory) {
    if (text.empty() || text.front() != u'\\') return std::nullopt;
    std::u16string_view body = text.substr(1);
    std::vector<std::u16string_view> components;
    if (directory) {
        if (text.back() != u'\\') return std::nullopt;
        if (text.size() == 1) return components;
        body.remove_suffix(1);
    }
    for (;;) {
        const std::size_t end = body.find(u'\\');
        const std::u16string_view component = body.substr(0, end);
        if (component.empty() || component == u"." || component == u".." ||
            component.find(u'/') != std::u16string_view::npos)
            return std::nullopt;
        components.push_back(component);
        if (end == std::u16string_view::npos) return components;
        body.remove_prefix(end + 1);
    }
}

#if defined(_WIN32)

struct FolderIdentity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The folder a path names, links followed: its identity and, where Windows
// can say (from Vista; Wine too), its path with no link left in it, which the
// climb needs because Windows takes ".." off the text before it follows any
// link. Error 0 with nothing found: the path names no folder.
struct FoundFolder {
    FolderIdentity identity;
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
        found = FoundFolder{{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow}, path};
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
std::optional<bool> IsWithin(const FoundFolder& folder, const FolderIdentity& ancestor, DWORD& error) {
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

struct FileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FolderFileReader : public FileReader {
public:
    explicit FolderFileReader(FilePtr file) : file_(std::move(file)) {}

    bool Read(void* buffer, std::uint32_t request, std::uint32_t& delivered) override {
        const std::size_t got = std::fread(buffer, 1, request, file_.get());
        if (got < request && std::ferror(file_.get())) return false;
        delivered = static_cast<std::uint32_t>(got);
        return true;
    }

private:
    FilePtr file_;
};

class FolderTree : public DeviceTree {
public:
    explicit FolderTree(fs::path root) : root_(std::move(root)) {}

    std::optional<std::string> Refusal() const {
        DWORD error = 0;
        std::error_code no_path;
        const auto mods = FindFolder(fs::absolute(kHostFolder, no_path).wstring(), error);
        // Without mods.d nothing can be overwritten.
        if (!mods && error == 0) return std::nullopt;
        const auto root = mods ? FindFolder(root_.wstring(), error) : std::nullopt;
        if (!root)
            return RefusalFor(std::nullopt, std::nullopt, ErrorText(error ? error : ERROR_PATH_NOT_FOUND));
        const auto mods_within = IsWithin(*mods, root->identity, error);
        const auto folder_within = IsWithin(*root, mods->identity, error);
        return RefusalFor(mods_within, folder_within, ErrorText(error));
    }

    bool List(std::u16string_view pattern, std::vector<ListedEntry>& entries) override {
        if (pattern.size() < 2 || pattern.substr(pattern.size() - 2) != u"\\*") return false;
        const auto dir = Resolve(pattern.substr(0, pattern.size() - 1), true);
        if (!dir) return false;

        std::error_code error;
        for (fs::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
            const fs::directory_entry& entry = *it;
            std::error_code kind_error;
            if (entry.is_symlink(kind_error) || kind_error) continue;
            std::uint32_t attributes;
            if (entry.is_directory(kind_error))
                attributes = kDirectoryAttribute;
            else if (!kind_error && entry.is_regular_file(kind_error))
                attributes = kNormalAttribute;
            else
                continue;
            auto name = DeviceName(entry.path().filename());
            if (!name || name->empty() || name->size() > kMaxNameUnits ||
                name->find(u'\\') != std::u16string::npos)
                continue;
            entries.push_back({std::move(*name), attributes});
        }
        if (error) return false;
        std::sort(entries.begin(), entries.end(),
                  [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
        return true;
    }

    std::unique_ptr<FileReader> Open(std::u16string_view path) override {
        const auto file = Resolve(path, false);
        if (!file) return nullptr;
        FilePtr handle(_wfopen(file->c_str(), L"rb"));
        if (!handle) return nullptr;
        return std::make_unique<FolderFileReader>(std::move(handle));
    }

private:
    // The host path of a device text, walked without following links.
    std::optional<fs::path> Resolve(std::u16string_view text, bool directory) const {
        const auto components = Components(text, directory);
        if (!components) return std::nullopt;
        fs::path host = root_;
        for (std::size_t i = 0; i < components->size(); ++i) {
            const auto name = HostName((*components)[i]);
            if (!name) return std::nullopt;
            host /= *name;
            std::error_code error;
            const fs::file_type type = fs::symlink_status(host, error).type();
            if (error) return std::nullopt;
            const bool want_file = i + 1 == components->size() && !directory;
            if (type != (want_file ? fs::file_type::regular : fs::file_type::directory)) return std::nullopt;
        }
        return host;
    }

    fs::path root_;
};

#else

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder open at from, or one above it, is the ancestor. The
// climb takes "..", which leads where the folder really lies, whatever links
// led to it; it ends at the top of the file system, whose ".." is itself.
// None, with errno, when a step fails.
std::optional<bool> IsWithin(int from, const struct stat& ancestor) {
    struct stat here {};
    if (fstat(from, &here) != 0) return std::nullopt;
    int at = -1;  // a folder above, once the climb has begun
    std::optional<bool> within;
    for (;;) {
        if (SameFile(here, ancestor)) {
            within = true;
            break;
        }
        const int up = openat(at < 0 ? from : at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) break;
        if (at >= 0) (void)close(at);
        at = up;
        struct stat above {};
        if (fstat(at, &above) != 0) break;
        if (SameFile(above, here)) {
            within = false;
            break;
        }
        here = above;
    }
    const int failure = errno;
    if (at >= 0) (void)close(at);
    errno = failure;
    return within;
}

// The tool reads each file from start to end in small requests; reading
// ahead answers most of them without a host call.
constexpr std::size_t kReadAhead = std::size_t{64} * 1024;

class FolderFileReader : public FileReader {
public:
    explicit FolderFileReader(int fd) : fd_(fd), ahead_(new unsigned char[kReadAhead]) {}
    ~FolderFileReader() override { (void)close(fd_); }
    FolderFileReader(const FolderFileReader&) = delete;
    FolderFileReader& operator=(const FolderFileReader&) = delete;

    // Short only at the end of the file, which then stays reached, as for a
    // stream read.
    bool Read(void* buffer, std::uint32_t request, std::uint32_t& delivered) override {
        auto* out = static_cast<unsigned char*>(buffer);
        std::uint32_t got = 0;
        while (got < request && !at_end_) {
            if (next_ == end_) {
                const ssize_t count = read(fd_, ahead_.get(), kReadAhead);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) return false;
                at_end_ = count == 0;
                if (at_end_) break;
                next_ = 0;
                end_ = static_cast<std::size_t>(count);
            }
            const std::size_t take = std::min<std::size_t>(request - got, end_ - next_);
            std::memcpy(out + got, ahead_.get() + next_, take);
            next_ += take;
            got += static_cast<std::uint32_t>(take);
        }
        delivered = got;
        return true;
    }

private:
    int fd_;
    std::unique_ptr<unsigned char[]> ahead_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

// Every request is resolved from a descriptor of the folder, held for the
// connection, and opened without following a link at any step, so a link
// swapped in between two checks can never lead outside.
class FolderTree : public DeviceTree {
public:
    explicit FolderTree(const fs::path& root)
        : root_fd_(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), names_(new char[kNamesBuffer]) {
        if (root_fd_ >= 0) {
            const int probe = OpenBeneath(".", O_PATH | O_DIRECTORY);
            beneath_ = probe >= 0;
            if (beneath_) (void)close(probe);
        }
    }
    ~FolderTree() override {
        if (root_fd_ >= 0) (void)close(root_fd_);
    }
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // Against the folder held, so that the folder checked is the one read.
    std::optional<std::string> Refusal() const {
        if (root_fd_ < 0) return std::nullopt;
        const int mods = open(kHostFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Without mods.d nothing can be overwritten.
        if (mods < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
        std::optional<bool> mods_within;
        std::optional<bool> folder_within;
        struct stat mods_info {};
        struct stat root_info {};
        if (mods >= 0 && fstat(mods, &mods_info) == 0 && fstat(root_fd_, &root_info) == 0) {
            mods_within = IsWithin(mods, root_info);
            if (mods_within) folder_within = IsWithin(root_fd_, mods_info);
        }
        const int failure = errno;
        if (mods >= 0) (void)close(mods);
        return RefusalFor(mods_within, folder_within, std::strerror(failure));
    }

    bool List(std::u16string_view pattern, std::vector<ListedEntry>& entries) override {
        if (pattern.size() < 2 || pattern.substr(pattern.size() - 2) != u"\\*") return false;
        const int fd = OpenText(pattern.substr(0, pattern.size() - 1), true, O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        const bool listed = ReadEntries(fd, entries);
        (void)close(fd);
        if (!listed) return false;
        std::sort(entries.begin(), entries.end(),
                  [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
        return true;
    }

    std::unique_ptr<FileReader> Open(std::u16string_view path) override {
        // Without blocking, so that a FIFO put in a file's place answers at
        // once, and is then refused like every other kind of entry.
        const int fd = OpenText(path, false, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return nullptr;
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            (void)close(fd);
            return nullptr;
        }
        try {
            return std::make_unique<FolderFileReader>(fd);
        } catch (...) {
            (void)close(fd);
            throw;
        }
    }

private:
    // The descriptor of what a device text names, or -1.
    int OpenText(std::u16string_view text, bool directory, int flags) const {
        if (root_fd_ < 0) return -1;
        const auto components = Components(text, directory);
        if (!components) return -1;
        if (components->empty()) return openat(root_fd_, ".", flags | O_CLOEXEC);
        // The components hold no "/", and "\\" is a byte of its own in UTF-8,
        // so the whole text converts at once.
        const std::u16string_view body(
            components->front().data(),
            components->back().data() + components->back().size() - components->front().data());
        std::optional<std::string> relative = Utf16ToUtf8(body);
        if (!relative) return -1;
        std::replace(relative->begin(), relative->end(), '\\', '/');
        if (beneath_) return OpenBeneath(relative->c_str(), flags);
        return OpenStepByStep(*relative, flags);
    }

    // One call for the whole path, where the kernel resolves beneath a folder.
    int OpenBeneath(const char* relative, int flags) const {
#if defined(SYS_openat2)
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd;
        do {
            fd = syscall(SYS_openat2, root_fd_, relative, &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        return static_cast<int>(fd);
#else
        (void)relative;
        (void)flags;
        errno = ENOSYS;
        return -1;
#endif
    }

    // On a kernel without that call: one call per component, none of them
    // following a link.
    int OpenStepByStep(const std::string& relative, int flags) const {
        int at = root_fd_;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = relative.find('/', start);
            const bool last = end == std::string::npos;
            const std::string component = relative.substr(start, last ? std::string::npos : end - start);
            const int step = last ? flags : O_PATH | O_DIRECTORY;
            int next;
            do {
                next = openat(at, component.c_str(), step | O_NOFOLLOW | O_CLOEXEC);
            } while (next < 0 && errno == EINTR);
            if (at != root_fd_) (void)close(at);
            if (next < 0 || last) return next;
            at = next;
            start = end + 1;
        }
    }

    // Straight from the kernel into one buffer: a directory stream would
    // add calls of its own to every listing.
    bool ReadEntries(int fd, std::vector<ListedEntry>& entries) {
        for (;;) {
            const ssize_t filled = getdents64(fd, names_.get(), kNamesBuffer);
            if (filled < 0 && errno == EINTR) continue;
            if (filled < 0) return false;
            if (filled == 0) return true;
            for (ssize_t at = 0; at < filled;) {
                const auto* entry = reinterpret_cast<const dirent64*>(names_.get() + at);
                at += entry->d_reclen;
                const std::string_view host_name(entry->d_name);
                if (host_name == "." || host_name == "..") continue;
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat info;
                    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
                }
                std::uint32_t attributes;
                if (type == DT_DIR)
                    attributes = kDirectoryAttribute;
                else if (type == DT_REG)
                    attributes = kNormalAttribute;
                else
                    continue;
                auto name = DeviceNameOf(host_name);
                if (!name || name->empty() || name->size() > kMaxNameUnits ||
                    name->find(u'\\') != std::u16string::npos)
                    continue;
                entries.push_back({std::move(*name), attributes});
            }
        }
    }

    static constexpr std::size_t kNamesBuffer = std::size_t{32} * 1024;

    int root_fd_;
    bool beneath_ = false;
    std::unique_ptr<char[]> names_;
};

#endif

}  // namespace

std::unique_ptr<DeviceTree> MakeFolderTree(const std::filesystem::path& root, std::string& refusal) {
    auto tree = std::make_unique<FolderTree>(root);
    if (auto why = tree->Refusal()) {
        refusal = std::move(*why);
        return nullptr;
    }
    return tree;
}

}  // namespace emulated
