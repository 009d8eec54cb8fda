// The report file that --report names: removed when the run starts, so that
// no report of an earlier run can speak for this one, and written whole or
// not at all before the follow-on program starts, so that it can read it.
#pragma once

#include "host/host.h"

extern const WCHAR REPORT_TEMPORARY_SUFFIX[];

// Gives up the report of an earlier run; nothing there is no failure.
void RemoveEarlierReport(const WCHAR* reportPath);

// Writes the verdict line and the entries (collect/report.h) into a temporary
// file beside reportPath, its name and REPORT_TEMPORARY_SUFFIX, and renames
// that over reportPath. False, with one line on standard error saying which
// step failed, when the report was not written; no temporary file is left
// then, unless even its removal failed.
bool WriteReportFile(const WCHAR* reportPath, bool connected);
