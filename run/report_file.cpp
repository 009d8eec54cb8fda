#include "run/report_file.h"

#include "collect/report.h"

const WCHAR REPORT_TEMPORARY_SUFFIX[] = TEXT(".partial");

namespace {

void SayNotWritten(const WCHAR* reportPath, const char* step, const WCHAR* temporaryPath) {
    PrintErrorLine(("modcollect: the report " + ReportName(reportPath) +
                    " was not written: its temporary file " + ReportName(temporaryPath) + " " + step)
                       .c_str());
}

}  // namespace

void RemoveEarlierReport(const WCHAR* reportPath) {
    (void)DeleteFileW(reportPath);
}

bool WriteReportFile(const WCHAR* reportPath, const std::string& text) {
    const std::basic_string<WCHAR> temporary = std::basic_string<WCHAR>(reportPath) + REPORT_TEMPORARY_SUFFIX;
    const WCHAR* temporaryPath = temporary.c_str();
    // One left by a run that was ended while it wrote is no report, and goes.
    (void)DeleteFileW(temporaryPath);
    HANDLE file =
        CreateFileW(temporaryPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SayNotWritten(reportPath, "could not be created", temporaryPath);
        return false;
    }
    const DWORD size = static_cast<DWORD>(text.size());
    DWORD written = 0;
    const bool whole =
        text.size() == size && WriteFile(file, text.data(), size, &written, nullptr) && written == size;
    // The close is where a write-back that failed shows.
    const bool closed = CloseHandle(file) != FALSE;
    const char* failedStep = !whole    ? "could not be written"
                             : !closed ? "could not be closed"
                             : !MoveFileExW(temporaryPath, reportPath, MOVEFILE_REPLACE_EXISTING)
                                 ? "could not be renamed over it"
                                 : nullptr;
    if (failedStep == nullptr) return true;
    (void)DeleteFileW(temporaryPath);
    SayNotWritten(reportPath, failedStep, temporaryPath);
    return false;
}
