// What the run met, for the report that --report asks for: the outcome of
// each module file met and of each directory not walked, in walk order, and
// the verdict. Kept in memory until the run writes the report (run/), and
// kept at all only once a report is asked for: without one, every call here
// returns at once.
#pragma once

#include <string>

#include "host/host.h"

// The verdicts, the report's first line.
extern const char REPORT_COMPLETE[];
extern const char REPORT_INCOMPLETE[];
extern const char REPORT_NOT_CONNECTED[];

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

// The report's bytes: the verdict (REPORT_NOT_CONNECTED, or what the
// collection came to) on the first line, then one line per entry, each four
// fields split by tabs and ended by CR LF.
std::string ReportText(bool connected);

// A text as the report writes it: UTF-8, with "%" and every unit that would
// break a line or cannot be UTF-8 (a unit below 0x20, a surrogate that is not
// half of a pair) written as "%" and the unit's four upper-case hex digits.
std::string ReportName(const WCHAR* text);
