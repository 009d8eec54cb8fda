// The report file that --report names: removed when the run starts, so that
// no report of an earlier run can speak for this one, and written whole or
// not at all before the follow-on program starts, so that it can read it.
#pragma once

#include "collect/report.h"
#include "host/host.h"

// Gives up the report of an earlier run, its name freed at once where the
// host can. Nothing there is no failure; a report that is there and cannot
// be removed is said on standard error, as it is no report of this run.
void RemoveEarlierReport(const WCHAR* reportPath);

// Writes the verdict line and the report's lines into a temporary file beside
// reportPath, of its name and ".partial" (a file of that name left by an
// earlier run goes first), and renames that over reportPath. False, with one
// line on standard error saying which step failed, when the report was not
// written; no temporary file is left then, unless even its removal failed.
bool WriteReportFile(const WCHAR* reportPath, const CollectionReport& report, bool connected);
