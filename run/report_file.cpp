#include "run/report_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "collect/host_file.h"
#include "collect/report.h"
#include "host/utf16.h"

const WCHAR REPORT_TEMPORARY_SUFFIX[] = TEXT(".partial");

namespace {

void SayNotWritten(const WCHAR* reportPath, const WCHAR* temporaryPath, const char* step) {
    ReportText line;
    AppendText(line, "modcollect: the report ");
    AppendReportName(line, reportPath);
    AppendText(line, " was not written: its temporary file ");
    AppendReportName(line, temporaryPath);
    AppendText(line, " ");
    AppendText(line, step);
    PrintErrorLine(line.bytes);
    ReleaseReportText(line);
}

bool WriteWhole(HANDLE file, const char* bytes, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, bytes, size, &written, nullptr) && written == size;
}

// Into the temporary file, which is removed again where a step fails: the
// step's words, or nullptr when the report is in place.
const char* WriteThroughTemporaryFile(const WCHAR* reportPath, const WCHAR* temporaryPath, bool connected) {
    // One left by a run that was ended while it wrote is no report, and goes.
    (void)DeleteFileW(temporaryPath);
    // Named to an interruption from its creation to its rename, as a module
    // file is, so that an interrupted run leaves no temporary file either.
    HostFile file;
    file.path = temporaryPath;
    DeferInterruptions();
    file.handle =
        CreateFileW(temporaryPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION created;
    const bool known =
        file.handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file.handle, &created);
    if (known) file.identity = IdentityOf(created);
    // The hold covers the naming alone, as for a module file; an interruption
    // put off during the create takes its course at the release.
    HoldInterruptions();
    if (known) RemoveOnInterruption(file);
    ReleaseInterruptions();
    if (file.handle == INVALID_HANDLE_VALUE) return "could not be created";
    const char* verdict = ReportVerdictLine(connected);
    DWORD entriesSize = 0;
    const char* entries = ReportEntries(entriesSize);
    const bool whole = WriteWhole(file.handle, verdict, static_cast<DWORD>(std::strlen(verdict))) &&
                       (entriesSize == 0 || WriteWhole(file.handle, entries, entriesSize));
    // As for a module file: a write-back that fails shows at the flush on
    // Windows, at the close on NFS, and a report renamed into place before
    // its data reached the disk could be found empty after a power loss.
    const bool flushed = whole && FlushFileBuffers(file.handle) != FALSE;
    const bool closed = CloseHandle(file.handle) != FALSE;
    const char* failedStep = !whole     ? "could not be written"
                             : !flushed ? "could not be flushed"
                             : !closed  ? "could not be closed"
                             : !MoveFileExW(temporaryPath, reportPath, MOVEFILE_REPLACE_EXISTING)
                                 ? "could not be renamed over it"
                                 : nullptr;
    if (failedStep != nullptr) (void)DeleteFileW(temporaryPath);
    // In place or gone: an interruption has nothing left to remove.
    KeepHostFile(file);
    return failedStep;
}

}  // namespace

void RemoveEarlierReport(const WCHAR* reportPath) {
    (void)DeleteFileW(reportPath);
}

bool WriteReportFile(const WCHAR* reportPath, bool connected) {
    const std::size_t pathLength = TextLength(reportPath);
    WCHAR* temporaryPath = new WCHAR[pathLength + std::size(REPORT_TEMPORARY_SUFFIX)];
    std::copy_n(reportPath, pathLength, temporaryPath);
    std::copy(std::begin(REPORT_TEMPORARY_SUFFIX), std::end(REPORT_TEMPORARY_SUFFIX),
              temporaryPath + pathLength);
    const char* failedStep = WriteThroughTemporaryFile(reportPath, temporaryPath, connected);
    if (failedStep != nullptr) SayNotWritten(reportPath, temporaryPath, failedStep);
    delete[] temporaryPath;
    return failedStep == nullptr;
}
