// What the run met: the outcome of each module file met and of each directory
// not walked, each said once, where it happens, on the console and in the
// collection's report that the run owns. The report keeps whether the
// collection was complete, and, for a run asked to write it (--report), its
// lines in walk order, until the run writes them (run/report_file.h).
#pragma once

#include <string>

#include "host/host.h"

// Every outcome a module file or a directory can have. Each is one row of the
// outcome table (collect/report.cpp): its word in the report, its console
// message, if any, and whether it ends the walk of the module file's
// directory.
enum Outcome {
    // A module file's.
    MODULE_COPIED,
    MODULE_REFUSED,
    MODULE_DEVICE_OPEN_FAILED,
    MODULE_HOST_OPEN_FAILED,
    MODULE_READ_FAILED,
    MODULE_WRITE_FAILED,
    MODULE_NOT_TRIED,
    // A directory's that was not walked, which never ends its parent's walk.
    DIRECTORY_LISTING_FAILED,
    DIRECTORY_PATH_TOO_LONG,
    DIRECTORY_NOT_WALKED,
};

// The run's account of its collection, handed down the walk to the transfer.
struct CollectionReport {
    // Whether the lines are kept: only a run that writes the report asks for
    // them, and without it the walk keeps nothing on the heap.
    bool keepsLines = false;
    // Whether every directory was walked and every module file met copied.
    bool complete = true;
    // One line per module file met and per directory not walked, in walk
    // order, each four fields split by tabs and ended by CR LF.
    std::string lines;
};

// Says what came of the module file directoryPath + name: prints the row's
// message (followed by the host path where the row names it), and notes the
// outcome and bytesWritten, what reached the host file, also where it was
// removed. True when the walk of the directory goes on.
bool TellModuleOutcome(CollectionReport& report, Outcome outcome, ULONGLONG bytesWritten,
                       const WCHAR* directoryPath, const WCHAR* name);

// Says what came of the directory parentPath + name + "\", or parentPath
// itself where name is empty, which was not walked: prints the row's message
// (followed by that path on a line of its own where the row names it), and
// notes the outcome.
void TellDirectoryOutcome(CollectionReport& report, Outcome outcome, const WCHAR* parentPath,
                          const WCHAR* name);

// The report's first line, CR LF included: the verdict "not-connected", or
// what the collection came to, "complete" or "incomplete".
const char* ReportVerdictLine(const CollectionReport& report, bool connected);

// A name or path as the report writes it: UTF-8, with "%" and every unit
// that would break a line or cannot be UTF-8 (a unit below 0x20, a surrogate
// that is not half of a pair) written as "%" and the unit's four upper-case
// hex digits.
void AppendReportName(std::string& out, const WCHAR* text);

// One line of the tool's own on standard error: "modcollect: ", before, the
// name as the report writes names (nothing where it is nullptr), and after.
void SayOnStandardError(const char* before, const WCHAR* name, const std::string& after);
