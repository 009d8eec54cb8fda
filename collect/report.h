// What the run met, for the report that --report asks for: the outcome of
// each module file met and of each directory not walked, in walk order, and
// the verdict. Kept in memory until the run writes the report (run/), and
// kept at all only once a report is asked for: without one, every call here
// returns at once.
#pragma once

#include "host/host.h"

// The outcomes of a module file.
extern const char REPORT_COPIED[];
extern const char REPORT_REFUSED[];
extern const char REPORT_DEVICE_OPEN_FAILED[];
extern const char REPORT_HOST_OPEN_FAILED[];
extern const char REPORT_READ_FAILED[];
extern const char REPORT_WRITE_FAILED[];
extern const char REPORT_NOT_TRIED[];

// The outcomes of a directory that was not walked.
extern const char REPORT_LISTING_FAILED[];
extern const char REPORT_PATH_TOO_LONG[];
extern const char REPORT_NOT_WALKED[];

// From here on the run's outcomes are kept.
void BeginReport();

// A module file directoryPath + name and its outcome, one of the words above;
// bytesWritten is what reached the host file, also where it was removed.
void ReportModuleFile(const char* outcome, ULONGLONG bytesWritten, const WCHAR* directoryPath,
                      const WCHAR* name);

// A directory not walked: parentPath + name + "\", or parentPath itself where
// name is empty.
void ReportDirectory(const char* outcome, const WCHAR* parentPath, const WCHAR* name);

// Whether every directory was walked and every module file met was copied.
bool IsCollectionComplete();

// The report's first line, CR LF included: the verdict "not-connected", or
// what the collection came to, "complete" or "incomplete".
const char* ReportVerdictLine(bool connected);

// The lines after it, one per entry, each four fields split by tabs and ended
// by CR LF; size is their count of bytes. They stay the report's.
const char* ReportEntries(DWORD& size);

// A run of bytes that grows as it is written, zero-terminated: the report's,
// and its messages'. Released with ReleaseReportText.
struct ReportText {
    char* bytes = nullptr;
    DWORD size = 0;
    DWORD capacity = 0;
};

void AppendText(ReportText& out, const char* text);
void AppendDecimal(ReportText& out, ULONGLONG value);

// A name or path as the report writes it: UTF-8, with "%" and every unit
// that would break a line or cannot be UTF-8 (a unit below 0x20, a surrogate
// that is not half of a pair) written as "%" and the unit's four upper-case
// hex digits.
void AppendReportName(ReportText& out, const WCHAR* text);

void ReleaseReportText(ReportText& out);
