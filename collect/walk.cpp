#include "collect/walk.h"

#include "collect/module_filter.h"
#include "collect/path_text.h"
#include "collect/transfer.h"
#include "device/rapi.h"

namespace {

// A subdirectory whose path does not fit a path text is reported and its
// siblings still walked. One whose path fits but leaves no room for the "*" of
// its listing pattern is reported in the same words by its own walk.
void WalkSubdirectory(const WCHAR* directoryPath, const WCHAR* name, CollectionReport& report) {
    WCHAR childPath[MAX_PATH];
    if (!JoinPathText(childPath, directoryPath, name, TEXT("\\"))) {
        TellDirectoryOutcome(report, DIRECTORY_PATH_TOO_LONG, directoryPath, name);
        return;
    }
    WalkDeviceDirectory(childPath, report);
}

// The entries after one that ended the walk of a module directory: its files
// not tried, its subdirectories not walked.
void TellEntriesNotReached(const WCHAR* directoryPath, const CE_FIND_DATA* entries, DWORD count,
                           CollectionReport& report) {
    for (DWORD position = 0; position < count; ++position) {
        WCHAR name[MAX_PATH + 1];
        TakeListedName(name, entries[position].cFileName);
        if ((entries[position].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            TellDirectoryOutcome(report, DIRECTORY_NOT_WALKED, directoryPath, name);
        else
            (void)TellModuleOutcome(report, MODULE_NOT_TRIED, 0, directoryPath, name);
    }
}

}  // namespace

void WalkDeviceDirectory(const WCHAR* directoryPath, CollectionReport& report) {
    WCHAR pattern[MAX_PATH];
    if (!JoinPathText(pattern, directoryPath, TEXT("*"))) {
        TellDirectoryOutcome(report, DIRECTORY_PATH_TOO_LONG, directoryPath, TEXT(""));
        return;
    }

    DWORD count = 0;
    LPCE_FIND_DATA listing = nullptr;
    if (!CeFindAllFiles(pattern, FAF_ATTRIBUTES | FAF_NAME, &count, &listing)) {
        TellDirectoryOutcome(report, DIRECTORY_LISTING_FAILED, directoryPath, TEXT(""));
        return;
    }

    for (DWORD position = 0; position < count; ++position) {
        const CE_FIND_DATA& entry = listing[position];
        // A name that fills its record without the terminating zero is taken
        // as the units the record holds: one more than any path text has room
        // for, so it is a name that does not fit, and nothing past the record
        // is read.
        WCHAR name[MAX_PATH + 1];
        TakeListedName(name, entry.cFileName);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            WalkSubdirectory(directoryPath, name, report);
            continue;
        }
        if (!IsModuleDirectory(directoryPath)) continue;
        PrintWide({directoryPath, name, TEXT("\n")});
        if (!CopyModuleFile(directoryPath, name, report)) {
            TellEntriesNotReached(directoryPath, listing + position + 1, count - position - 1, report);
            break;
        }
    }

    if (listing != nullptr) (void)CeRapiFreeBuffer(listing);
}
