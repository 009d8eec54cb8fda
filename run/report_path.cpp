#include "run/report_path.h"

#include <string>

#include "collect/host_names.h"
#include "device/storage_folder.h"
#include "run/report_file.h"
#include "run/run_sequence.h"

namespace {

typedef std::basic_string<WCHAR> HostText;

const WCHAR MODULE_FOLDER[] = TEXT(HOST_MODULE_FOLDER);
// Windows takes both between the names of a path.
const WCHAR PATH_SEPARATORS[] = TEXT("\\/");
// The longest path Windows takes, in the \\?\ form, with its zero.
const std::size_t LONGEST_PATH = 32768;

// A file or folder that the report must not be, or lie in: its full path,
// empty where the host cannot form it, and its identity where it is there.
struct Place {
    HostText fullPath;
    bool there = false;
    HostFileIdentity identity;
};

HostText FullPathOf(const WCHAR* path) {
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return HostText();
    HostText full(needed, 0);
    const DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return HostText();
    full.resize(length);
    return full;
}

// Empty where the host does not say.
HostText RunningProgramPath() {
    for (HostText path(MAX_PATH, 0); path.size() <= LONGEST_PATH; path.resize(path.size() * 2)) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) break;
        // A path cut to the buffer, with its zero or (on XP) without, fills it.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
    }
    return HostText();
}

Place PlaceOf(const WCHAR* path) {
    Place place;
    place.fullPath = FullPathOf(path);
    place.there = IdentityOfWhatPathLeadsTo(path, place.identity);
    return place;
}

// By identity where both are there; otherwise by their full paths, which
// name one place where they are one name as the host folds letter case.
bool IsSamePlace(const Place& first, const Place& second) {
    if (first.there && second.there) return first.identity == second.identity;
    return !first.fullPath.empty() && SameTextAsHostFolds(first.fullPath.c_str(), second.fullPath.c_str());
}

bool IsSeparator(WCHAR unit) {
    return unit == PATH_SEPARATORS[0] || unit == PATH_SEPARATORS[1];
}

// What would have come of the report, said with its name.
bool Refuse(const WCHAR* reportPath, const char* why) {
    SayOnStandardError("the report ", reportPath, why);
    return false;
}

}  // namespace

bool MayWriteReportAt(const WCHAR* reportPath) {
    const Place report = PlaceOf(reportPath);
    if (IsSamePlace(report, PlaceOf(FOLLOW_ON_PROGRAM)))
        return Refuse(reportPath, " would replace Trelvane.exe, the program that the run starts");
    const HostText program = RunningProgramPath();
    if (!program.empty() && IsSamePlace(report, PlaceOf(program.c_str())))
        return Refuse(reportPath, " would replace the running program, modcollect itself");

    const Place modules = PlaceOf(MODULE_FOLDER);
    const WCHAR* deviceFolder = DeviceStorageFolder();
    const Place device = deviceFolder != nullptr ? PlaceOf(deviceFolder) : Place();
    // Each folder above the report, up to the one below a root: a root is
    // neither mods.d nor a device's folder that could be used.
    const HostText& path = report.fullPath;
    for (std::size_t cut = path.find_last_of(PATH_SEPARATORS); cut != HostText::npos && cut > 0;
         cut = path.find_last_of(PATH_SEPARATORS, cut - 1)) {
        const HostText above = path.substr(0, cut);
        if (above.back() == ':' || IsSeparator(above.back())) continue;
        const Place folder = PlaceOf(above.c_str());
        if (IsSamePlace(folder, modules))
            return Refuse(reportPath, " would lie in mods.d, among the modules");
        if (deviceFolder != nullptr && IsSamePlace(folder, device))
            return Refuse(reportPath, " would lie in the folder that holds the device's files");
    }
    return true;
}
