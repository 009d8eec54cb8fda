#include "collect/transfer.h"

#include "collect/host_file.h"
#include "collect/path_text.h"
#include "collect/report.h"
#include "device/rapi.h"

const WCHAR HOST_MODULE_DIR[] = TEXT(HOST_MODULE_FOLDER "\\");

namespace {

// Copies the file's data through the one buffer until a read brings 0 bytes;
// each read, the last one included, is followed by the write of what it
// brought. The report's word for it: copied, or, with the message printed, a
// failed read or write; bytesWritten counts what the host took.
// A read that reports more bytes than the buffer holds has failed: what lies
// beyond the buffer is no part of the file, and is never written.
const char* CopyFileData(HANDLE deviceFile, HANDLE hostFile, ULONGLONG& bytesWritten) {
    BYTE buffer[TRANSFER_BUFFER_SIZE];
    // Taken from the buffer itself, so that no read can ask for more than it
    // holds, and any change to its size shows in what the device is asked.
    constexpr DWORD readSize = sizeof buffer;
    DWORD bytesRead = 0;
    do {
        if (!CeReadFile(deviceFile, buffer, readSize, &bytesRead, nullptr) || bytesRead > readSize) {
            PrintWide(TEXT("Error !!! Reading Windows CE file"));
            return REPORT_READ_FAILED;
        }
        // A write that reports fewer bytes than it was given has lost the
        // rest as surely as one that fails.
        DWORD written = 0;
        if (!WriteFile(hostFile, buffer, bytesRead, &written, nullptr) || written != bytesRead) {
            PrintWide(TEXT("Error !!! Writing hostfile"));
            return REPORT_WRITE_FAILED;
        }
        bytesWritten += written;
    } while (bytesRead != 0);
    return REPORT_COPIED;
}

}  // namespace

bool CopyModuleFile(const WCHAR* directoryPath, const WCHAR* name) {
    // A device path that does not fit is one the device cannot open.
    WCHAR devicePath[MAX_PATH];
    if (!JoinPathText(devicePath, directoryPath, name)) {
        PrintWide(TEXT("Unable to open Windows CE file"));
        ReportModuleFile(REPORT_DEVICE_OPEN_FAILED, 0, directoryPath, name);
        return false;
    }
    HANDLE deviceFile = CeCreateFile(devicePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (deviceFile == INVALID_HANDLE_VALUE) {
        PrintWide(TEXT("Unable to open Windows CE file"));
        ReportModuleFile(REPORT_DEVICE_OPEN_FAILED, 0, directoryPath, name);
        return false;
    }

    WCHAR hostPath[MAX_PATH];
    HostFile hostFile;
    // Named to an interruption by the open itself, from the moment it may
    // have changed what the folder holds.
    const HostFileOpening opening = OpenHostModuleFile(hostFile, hostPath, HOST_MODULE_DIR, name);
    if (opening != HOST_FILE_OPENED) {
        PrintWide(TEXT("Unable to open host/destination file "));
        PrintWide(HOST_MODULE_DIR);
        PrintWide(name);
        (void)CeCloseHandle(deviceFile);
        ReportModuleFile(opening == HOST_NAME_REFUSED ? REPORT_REFUSED : REPORT_HOST_OPEN_FAILED, 0,
                         directoryPath, name);
        // A refused name skips its own file only: the directory's other
        // entries still have their turn. A host file that does not open
        // ends the directory, as any host file after it would likely not
        // open either.
        return opening == HOST_NAME_REFUSED;
    }

    ULONGLONG bytesWritten = 0;
    const char* outcome = CopyFileData(deviceFile, hostFile.handle, bytesWritten);
    const bool copied = outcome == REPORT_COPIED;
    (void)CeCloseHandle(deviceFile);
    // The close reports no write-back error on Windows: the system writes
    // the data after it, and a failure then, on a network share or a USB
    // stick above all, would leave a truncated module counted as copied. The
    // flush writes it before the close, and reports. Where the close does
    // report (NFS), it is a failed write too.
    const bool flushed = copied && FlushFileBuffers(hostFile.handle) != FALSE;
    const bool closed = CloseHandle(hostFile.handle) != FALSE;
    const bool whole = flushed && closed;
    // Any earlier file of this name was emptied when the copy began, so no
    // file at all is the only state that cannot pass for a whole module.
    if (whole)
        KeepHostFile(hostFile);
    else
        RemoveHostFile(hostFile);
    if (copied && !whole) PrintWide(TEXT("Error !!! Writing hostfile"));
    ReportModuleFile(copied && !whole ? REPORT_WRITE_FAILED : outcome, bytesWritten, directoryPath, name);
    return true;
}
