#include "device/emulated/folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device/emulated/folder_tree.h"

namespace emulated {

bool FolderTree::List(std::u16string_view pattern, std::vector<ListedEntry>& entries) {
    if (pattern.size() < 2 || pattern.substr(pattern.size() - 2) != u"\\*") return false;
    if (!ListHost(pattern.substr(0, pattern.size() - 1), entries)) return false;
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return true;
}

void Show(std::vector<ListedEntry>& entries, std::optional<std::u16string> name, bool directory) {
    if (!name || name->empty() || name->size() > kMaxNameUnits || name->find(u'\\') != std::u16string::npos)
        return;
    const std::uint32_t attributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    entries.push_back({std::move(*name), attributes});
}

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

std::optional<std::string> RefusalFor(std::optional<bool> mods_within, std::optional<bool> folder_within,
                                      const std::string& failure) {
    const std::string mods = HOST_MODULE_FOLDER " of the working folder";
    const std::string overwritten = ": the copies would overwrite the very files they are read from";
    if (!mods_within || !folder_within) return "cannot be checked against " + mods + ": " + failure;
    if (*mods_within && *folder_within) return "is " + mods + overwritten;
    if (*mods_within) return "holds " + mods + overwritten;
    if (*folder_within) return "lies in " + mods + ", which must hold nothing but the copies";
    return std::nullopt;
}

std::unique_ptr<DeviceTree> MakeFolderTree(const std::filesystem::path& root, std::string& refusal) {
    auto tree = MakeHostFolderTree(root);
    if (auto why = tree->Judge()) {
        refusal = std::move(*why);
        return nullptr;
    }
    // A device whose files a writer could open is refused as one that could
    // not be judged.
    if (!tree->ArmAgainstWriters()) {
        refusal = *RefusalFor(std::nullopt, std::nullopt, std::strerror(ENOMEM));
        return nullptr;
    }
    return tree;
}

}  // namespace emulated
