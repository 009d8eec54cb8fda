#include "collect/report.h"

#include <iterator>

#include "collect/transfer.h"
#include "host/utf16.h"

namespace {

// What a row's console message is followed by.
enum MessageTail {
    NOTHING_FOLLOWS,
    // The module's host path: HOST_MODULE_DIR and its name.
    HOST_PATH_FOLLOWS,
    // The directory's device path, and a line break.
    DIRECTORY_LINE_FOLLOWS,
};

struct OutcomeRow {
    Outcome outcome;
    // Its word in the report.
    const char* word;
    // What the console shows of it; nullptr for nothing.
    const WCHAR* message;
    MessageTail tail;
    // Whether the walk of the module file's directory ends there: where the
    // device file or the host file did not open, the next would likely not
    // open either. A refused name skips its own file alone.
    bool endsWalk;
};

// The outcome table, the one place that ties a word of the report to its
// console message; docs/report.md gives it to the caller.
constexpr OutcomeRow OUTCOMES[] = {
    {MODULE_COPIED, "copied", nullptr, NOTHING_FOLLOWS, false},
    {MODULE_REFUSED, "refused", TEXT("Unable to open host/destination file "), HOST_PATH_FOLLOWS, false},
    {MODULE_DEVICE_OPEN_FAILED, "device-open-failed", TEXT("Unable to open Windows CE file"), NOTHING_FOLLOWS,
     true},
    {MODULE_HOST_OPEN_FAILED, "host-open-failed", TEXT("Unable to open host/destination file "),
     HOST_PATH_FOLLOWS, true},
    {MODULE_READ_FAILED, "read-failed", TEXT("Error !!! Reading Windows CE file"), NOTHING_FOLLOWS, false},
    {MODULE_WRITE_FAILED, "write-failed", TEXT("Error !!! Writing hostfile"), NOTHING_FOLLOWS, false},
    {MODULE_NOT_TRIED, "not-tried", nullptr, NOTHING_FOLLOWS, false},
    {DIRECTORY_LISTING_FAILED, "listing-failed", TEXT("*** CeFindAllFiles failed. ***\n"), NOTHING_FOLLOWS,
     false},
    {DIRECTORY_PATH_TOO_LONG, "path-too-long", TEXT("*** Path too long: "), DIRECTORY_LINE_FOLLOWS, false},
    {DIRECTORY_NOT_WALKED, "not-walked", nullptr, NOTHING_FOLLOWS, false},
};

constexpr bool IsInOutcomeOrder() {
    for (std::size_t row = 0; row < std::size(OUTCOMES); ++row)
        if (OUTCOMES[row].outcome != static_cast<Outcome>(row)) return false;
    return std::size(OUTCOMES) == DIRECTORY_NOT_WALKED + 1;
}
static_assert(IsInOutcomeOrder(), "one row for each outcome, in the order of Outcome");

const char ESCAPE = '%';
const char LINE_END[] = "\r\n";

void AppendEscaped(std::string& out, unsigned unit) {
    const char hexDigits[] = "0123456789ABCDEF";
    out += ESCAPE;
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(unit >> shift) & 0xFU];
}

// Notes the outcome: the collection is incomplete unless every outcome is a
// copy, and where the lines are kept, the line is written.
void Note(CollectionReport& report, const OutcomeRow& row, ULONGLONG bytesWritten, const WCHAR* hostName,
          const WCHAR* directoryPath, const WCHAR* name, const WCHAR* closing) {
    if (row.outcome != MODULE_COPIED) report.complete = false;
    if (!report.keepsLines) return;
    std::string& line = report.lines;
    line += row.word;
    line += '\t';
    line += std::to_string(bytesWritten);
    line += '\t';
    AppendReportName(line, hostName);
    line += '\t';
    // The pieces are spelt one by one: each ends before a "\" or at the
    // path's end, so no surrogate pair is ever split between two.
    AppendReportName(line, directoryPath);
    AppendReportName(line, name);
    AppendReportName(line, closing);
    line += LINE_END;
}

}  // namespace

bool TellModuleOutcome(CollectionReport& report, Outcome outcome, ULONGLONG bytesWritten,
                       const WCHAR* directoryPath, const WCHAR* name) {
    const OutcomeRow& row = OUTCOMES[outcome];
    if (row.tail == HOST_PATH_FOLLOWS)
        PrintWide({row.message, HOST_MODULE_DIR, name});
    else if (row.message != nullptr)
        PrintWide(row.message);
    Note(report, row, bytesWritten, name, directoryPath, name, TEXT(""));
    return !row.endsWalk;
}

void TellDirectoryOutcome(CollectionReport& report, Outcome outcome, const WCHAR* parentPath,
                          const WCHAR* name) {
    const OutcomeRow& row = OUTCOMES[outcome];
    const WCHAR* close = name[0] != 0 ? TEXT("\\") : TEXT("");
    if (row.tail == DIRECTORY_LINE_FOLLOWS)
        PrintWide({row.message, parentPath, name, close, TEXT("\n")});
    else if (row.message != nullptr)
        PrintWide(row.message);
    Note(report, row, 0, TEXT(""), parentPath, name, close);
}

const char* ReportVerdictLine(const CollectionReport& report, bool connected) {
    if (!connected) return "not-connected\r\n";
    return report.complete ? "complete\r\n" : "incomplete\r\n";
}

void AppendReportName(std::string& out, const WCHAR* text) {
    for (; *text != 0; ++text) {
        const char32_t unit = static_cast<char16_t>(*text);
        const char32_t next = static_cast<char16_t>(text[1]);
        if (utf16::IsHighSurrogate(unit) && utf16::IsLowSurrogate(next)) {
            utf16::AppendUtf8(out, utf16::Combine(unit, next));
            ++text;
        } else if (unit < 0x20 || unit == static_cast<char32_t>(ESCAPE) || utf16::IsHighSurrogate(unit) ||
                   utf16::IsLowSurrogate(unit)) {
            AppendEscaped(out, static_cast<unsigned>(unit));
        } else {
            utf16::AppendUtf8(out, unit);
        }
    }
}

void SayOnStandardError(const char* before, const WCHAR* name, const std::string& after) {
    std::string line = "modcollect: ";
    line += before;
    if (name != nullptr) AppendReportName(line, name);
    line += after;
    PrintErrorLine(line.c_str());
}
