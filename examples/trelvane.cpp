// A stand-in for the follow-on installer, for the demo: it lists the module
// files that modcollect left in mods.d, as the real installer would take them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main() {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::pair<std::string, std::uintmax_t>> modules;
    for (const fs::directory_entry& entry : fs::directory_iterator("mods.d", error)) {
        if (!entry.is_regular_file(error)) continue;
        modules.emplace_back(entry.path().filename().string(), entry.file_size(error));
    }
    if (error) {
        std::printf("Trelvane: cannot read mods.d: %s\n", error.message().c_str());
        return 1;
    }
    std::sort(modules.begin(), modules.end());
    std::printf("Trelvane: %zu module file(s) in mods.d:\n", modules.size());
    for (const auto& [name, size] : modules) std::printf("  %-24s %8ju bytes\n", name.c_str(), size);
    return 0;
}
