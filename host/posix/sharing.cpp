#include "host/posix/sharing.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

namespace host_posix {
namespace {

struct Hold {
    dev_t device;
    ino_t inode;
    const void* holder;
    WriterTurnedAway turned_away;
};

struct Guard {
    const void* holder;
    WriterGuard guard;
};

// The device holds one file at a time; a few more cost nothing to keep.
std::vector<Hold>& Holds() {
    static std::vector<Hold> holds;
    return holds;
}

std::vector<Guard>& Guards() {
    static std::vector<Guard> guards;
    return guards;
}

}  // namespace

bool GuardAgainstWriters(const void* holder, WriterGuard guard) {
    try {
        Guards().push_back({holder, guard});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool HoldAgainstWriters(int fd, const void* holder, WriterTurnedAway turned_away) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    try {
        Holds().push_back({info.st_dev, info.st_ino, holder, turned_away});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ReleaseAgainstWriters(const void* holder) {
    std::vector<Hold>& holds = Holds();
    std::erase_if(holds, [holder](const Hold& hold) { return hold.holder == holder; });
    std::erase_if(Guards(), [holder](const Guard& guard) { return guard.holder == holder; });
}

bool TurnAwayWriter(dev_t device, ino_t inode, const char* path) {
    for (const Hold& hold : Holds()) {
        if (hold.device != device || hold.inode != inode) continue;
        if (hold.turned_away != nullptr) hold.turned_away(hold.holder, path);
        return true;
    }
    return std::ranges::any_of(
        Guards(), [&](const Guard& guard) { return guard.guard(guard.holder, device, inode, path); });
}

}  // namespace host_posix
