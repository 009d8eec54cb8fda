#include "host/posix/sharing.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

#include "host/posix/identity.h"

namespace host_posix {
namespace {

struct Hold {
    HostFileIdentity file;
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
        Holds().push_back({IdentityOf(info), holder, turned_away});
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

bool TurnAwayWriter(const HostFileIdentity& file, const char* path) {
    for (const Hold& hold : Holds()) {
        if (hold.file != file) continue;
        if (hold.turned_away != nullptr) hold.turned_away(hold.holder, path);
        return true;
    }
    return std::ranges::any_of(Guards(),
                               [&](const Guard& guard) { return guard.guard(guard.holder, file, path); });
}

}  // namespace host_posix
