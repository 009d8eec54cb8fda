#include "host/file_identity.h"

namespace {

// Opened for no access, only to be asked.
bool IdentityOfEntry(const WCHAR* path, DWORD flags, HostFileIdentity& identity) {
    HANDLE entry = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, flags, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION found;
    const bool known = GetFileInformationByHandle(entry, &found) != FALSE;
    (void)CloseHandle(entry);
    if (known) identity = IdentityOf(found);
    return known;
}

}  // namespace

bool LeadsToAnotherFile(const WCHAR* path, const HostFileIdentity& identity) {
    HostFileIdentity found;
    return IdentityOfEntry(path, FILE_FLAG_OPEN_REPARSE_POINT, found) && found != identity;
}

bool IdentityOfWhatPathLeadsTo(const WCHAR* path, HostFileIdentity& identity) {
    return IdentityOfEntry(path, FILE_FLAG_BACKUP_SEMANTICS, identity);
}
