#include "run/report_file.h"

#include <cstring>
#include <iterator>
#include <string>

#include "collect/host_file.h"

namespace {

const WCHAR REPORT_TEMPORARY_SUFFIX[] = TEXT(".partial");

// What the line on standard error says of each HostFileKeeping: nothing
// where the report is in place, else the step that failed.
const char* const KEEPING_FAILED[] = {nullptr, "could not be flushed", "could not be closed",
                                      "could not be renamed over it"};
static_assert(std::size(KEEPING_FAILED) == HOST_FILE_NOT_RENAMED + 1, "a word for each way of keeping");

void SayNotWritten(const WCHAR* reportPath, const WCHAR* temporaryPath, const char* step) {
    std::string why = " was not written: its temporary file ";
    AppendReportName(why, temporaryPath);
    why += ' ';
    why += step;
    SayOnStandardError("the report ", reportPath, why);
}

bool WriteWhole(HANDLE file, const char* bytes, std::size_t size) {
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// Through the temporary file, which is removed again where a step fails: the
// step's words, or nullptr when the report is in place. Named to an
// interruption from its creation to its rename, as a module file is, so that
// an interrupted run leaves no temporary file either.
const char* WriteThroughTemporaryFile(const WCHAR* reportPath, const WCHAR* temporaryPath,
                                      const CollectionReport& report, bool connected) {
    HostFile file;
    file.path = temporaryPath;
    // One left by a run that was ended while it wrote is no report, and goes.
    if (!CreateHostFileAfresh(file)) return "could not be created";
    const char* verdict = ReportVerdictLine(report, connected);
    if (!WriteWhole(file.handle, verdict, std::strlen(verdict)) ||
        (!report.lines.empty() && !WriteWhole(file.handle, report.lines.data(), report.lines.size()))) {
        RemoveHostFile(file);
        return "could not be written";
    }
    return KEEPING_FAILED[KeepHostFile(file, reportPath)];
}

}  // namespace

void RemoveEarlierReport(const WCHAR* reportPath) {
    if (RemoveHostFileName(reportPath)) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    SayOnStandardError("the report ", reportPath, " of an earlier run could not be removed");
}

bool WriteReportFile(const WCHAR* reportPath, const CollectionReport& report, bool connected) {
    std::basic_string<WCHAR> temporaryPath(reportPath);
    temporaryPath += REPORT_TEMPORARY_SUFFIX;
    const char* failedStep = WriteThroughTemporaryFile(reportPath, temporaryPath.c_str(), report, connected);
    if (failedStep != nullptr) SayNotWritten(reportPath, temporaryPath.c_str(), failedStep);
    return failedStep == nullptr;
}
