#include "device/emulated/folder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <type_traits>

#include "device/emulated/image.h"
#include "device/emulated/text.h"

namespace emulated {

namespace {

namespace fs = std::filesystem;

constexpr bool kNarrowHostNames = std::is_same_v<fs::path::value_type, char>;

std::optional<fs::path> HostName(std::u16string_view component) {
    if constexpr (kNarrowHostNames) {
        auto utf8 = Utf16ToUtf8(component);
        if (!utf8) return std::nullopt;
        return fs::path(*utf8);
    } else {
        return fs::path(fs::path::string_type(component.begin(), component.end()));
    }
}

std::optional<std::u16string> DeviceName(const fs::path& name) {
    const auto& native = name.native();
    if constexpr (kNarrowHostNames)
        return Utf8ToUtf16(native);
    else
        return std::u16string(native.begin(), native.end());
}

struct FileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForReading(const fs::path& path) {
#if defined(_WIN32)
    return FilePtr(_wfopen(path.c_str(), L"rb"));
#else
    return FilePtr(std::fopen(path.c_str(), "rb"));
#endif
}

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
            if (!name || name->empty() || name->size() > kMaxNameUnits || name->find(u'\\') != std::u16string::npos)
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
        FilePtr handle = OpenForReading(*file);
        if (!handle) return nullptr;
        return std::make_unique<FolderFileReader>(std::move(handle));
    }

private:
    // The host path for a directory text ("\", "\a\b\") or a file text
    // ("\a\b"), walked without following links; none when the text names no
    // such entry or could climb out of the folder.
    std::optional<fs::path> Resolve(std::u16string_view text, bool directory) const {
        if (text.empty() || text.front() != u'\\') return std::nullopt;
        std::u16string_view body = text.substr(1);
        if (directory) {
            if (text.back() != u'\\') return std::nullopt;
            if (text.size() == 1) return root_;
            body.remove_suffix(1);
        }
        fs::path host = root_;
        for (;;) {
            const std::size_t end = body.find(u'\\');
            const std::u16string_view component = body.substr(0, end);
            const bool last = end == std::u16string_view::npos;
            if (component.empty() || component == u"." || component == u".." ||
                component.find(u'/') != std::u16string_view::npos)
                return std::nullopt;
            const auto name = HostName(component);
            if (!name) return std::nullopt;
            host /= *name;
            std::error_code error;
            const fs::file_type type = fs::symlink_status(host, error).type();
            if (error) return std::nullopt;
            const bool want_file = last && !directory;
            if (type != (want_file ? fs::file_type::regular : fs::file_type::directory)) return std::nullopt;
            if (last) return host;
            body.remove_prefix(end + 1);
        }
    }

    fs::path root_;
};

}  // namespace

std::unique_ptr<DeviceTree> MakeFolderTree(std::filesystem::path root) {
    return std::make_unique<FolderTree>(std::move(root));
}

}  // namespace emulated
