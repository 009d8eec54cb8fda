#include "host/posix/sharing.h"

#include <algorithm>
#include <new>
#include <utility>

namespace host_posix {
namespace {

struct Guard {
    const void* holder;
    WriterTurnedAway turned_away;
    std::vector<HostFileIdentity> files;  // sorted
};

// A guard for the device folder and one for the file being read: a few more
// cost nothing to keep.
std::vector<Guard>& Guards() {
    static std::vector<Guard> guards;
    return guards;
}

}  // namespace

bool GuardAgainstWriters(const void* holder, std::vector<HostFileIdentity> files,
                         WriterTurnedAway turned_away) {
    std::sort(files.begin(), files.end());
    try {
        Guards().push_back({holder, turned_away, std::move(files)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ReleaseAgainstWriters(const void* holder) {
    std::erase_if(Guards(), [holder](const Guard& guard) { return guard.holder == holder; });
}

bool TurnAwayWriter(const HostFileIdentity& file, const char* path) {
    const std::vector<Guard>& guards = Guards();
    const auto keeper = std::find_if(guards.rbegin(), guards.rend(), [&](const Guard& guard) {
        return std::binary_search(guard.files.begin(), guard.files.end(), file);
    });
    if (keeper == guards.rend()) return false;
    if (keeper->turned_away != nullptr) keeper->turned_away(keeper->holder, file, path);
    return true;
}

}  // namespace host_posix
