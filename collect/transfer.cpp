#include "collect/transfer.h"

#include "collect/host_file.h"
#include "collect/path_text.h"
#include "device/rapi.h"

const WCHAR HOST_MODULE_DIR[] = TEXT(HOST_MODULE_FOLDER "\\");

namespace {

// Copies the file's data through the one buffer until a read brings 0 bytes;
// each read, the last one included, is followed by the write of what it
// brought. MODULE_COPIED, or the read or the write that failed;
// bytesWritten counts what the host took.
// A read that reports more bytes than the buffer holds has failed: what lies
// beyond the buffer is no part of the file, and is never written.
Outcome CopyFileData(HANDLE deviceFile, HANDLE hostFile, ULONGLONG& bytesWritten) {
    BYTE buffer[TRANSFER_BUFFER_SIZE];
    // Taken from the buffer itself, so that no read can ask for more than it
    // holds, and any change to its size shows in what the device is asked.
    constexpr DWORD readSize = sizeof buffer;
    DWORD bytesRead = 0;
    do {
        if (!CeReadFile(deviceFile, buffer, readSize, &bytesRead, nullptr) || bytesRead > readSize)
            return MODULE_READ_FAILED;
        // A write that reports fewer bytes than it was given has lost the
        // rest as surely as one that fails.
        DWORD written = 0;
        if (!WriteFile(hostFile, buffer, bytesRead, &written, nullptr) || written != bytesRead)
            return MODULE_WRITE_FAILED;
        bytesWritten += written;
    } while (bytesRead != 0);
    return MODULE_COPIED;
}

}  // namespace

bool CopyModuleFile(const WCHAR* directoryPath, const WCHAR* name, CollectionReport& report) {
    // A device path that does not fit is one the device cannot open.
    WCHAR devicePath[MAX_PATH];
    if (!JoinPathText(devicePath, directoryPath, name))
        return TellModuleOutcome(report, MODULE_DEVICE_OPEN_FAILED, 0, directoryPath, name);
    HANDLE deviceFile = CeCreateFile(devicePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (deviceFile == INVALID_HANDLE_VALUE)
        return TellModuleOutcome(report, MODULE_DEVICE_OPEN_FAILED, 0, directoryPath, name);

    WCHAR hostPath[MAX_PATH];
    HostFile hostFile;
    // Named to an interruption by the open itself, from the moment it may
    // have changed what the folder holds.
    const HostFileOpening opening = OpenHostModuleFile(hostFile, hostPath, HOST_MODULE_DIR, name);
    if (opening != HOST_FILE_OPENED) {
        const bool goesOn =
            TellModuleOutcome(report, opening == HOST_NAME_REFUSED ? MODULE_REFUSED : MODULE_HOST_OPEN_FAILED,
                              0, directoryPath, name);
        (void)CeCloseHandle(deviceFile);
        return goesOn;
    }

    ULONGLONG bytesWritten = 0;
    const Outcome copy = CopyFileData(deviceFile, hostFile.handle, bytesWritten);
    if (copy != MODULE_COPIED) {
        // Said as it happens, before the files are closed.
        const bool goesOn = TellModuleOutcome(report, copy, bytesWritten, directoryPath, name);
        (void)CeCloseHandle(deviceFile);
        RemoveHostFile(hostFile);
        return goesOn;
    }
    (void)CeCloseHandle(deviceFile);
    // Any earlier file of this name was emptied when the copy began, so no
    // file at all is the only state that cannot pass for a whole module: one
    // that cannot be kept whole is removed.
    const bool kept = KeepHostFile(hostFile) == HOST_FILE_KEPT;
    return TellModuleOutcome(report, kept ? MODULE_COPIED : MODULE_WRITE_FAILED, bytesWritten, directoryPath,
                             name);
}
