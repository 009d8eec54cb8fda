#include "collect/report.h"

#include <cstring>

#include "host/utf16.h"

const char REPORT_COMPLETE[] = "complete";
const char REPORT_INCOMPLETE[] = "incomplete";
const char REPORT_NOT_CONNECTED[] = "not-connected";

const char REPORT_COPIED[] = "copied";
const char REPORT_REFUSED[] = "refused";
const char REPORT_DEVICE_OPEN_FAILED[] = "device-open-failed";
const char REPORT_HOST_OPEN_FAILED[] = "host-open-failed";
const char REPORT_READ_FAILED[] = "read-failed";
const char REPORT_WRITE_FAILED[] = "write-failed";
const char REPORT_NOT_TRIED[] = "not-tried";

const char REPORT_LISTING_FAILED[] = "listing-failed";
const char REPORT_PATH_TOO_LONG[] = "path-too-long";
const char REPORT_NOT_WALKED[] = "not-walked";

namespace {

const char ESCAPE = '%';

bool reportAsked = false;
bool collectionComplete = true;
// The entries' lines, in walk order.
std::string reportEntries;

void AppendEscaped(std::string& out, unsigned unit) {
    const char hexDigits[] = "0123456789ABCDEF";
    out += ESCAPE;
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(unit >> shift) & 0xFU];
}

void AppendName(std::string& out, const WCHAR* text) {
    for (; *text != 0; ++text) {
        const char32_t unit = static_cast<char16_t>(*text);
        if (utf16::IsHighSurrogate(unit) && utf16::IsLowSurrogate(static_cast<char16_t>(text[1]))) {
            utf16::AppendUtf8(out, utf16::Combine(unit, static_cast<char16_t>(text[1])));
            ++text;
        } else if (unit < 0x20 || unit == static_cast<char32_t>(ESCAPE) || utf16::IsHighSurrogate(unit) ||
                   utf16::IsLowSurrogate(unit)) {
            AppendEscaped(out, static_cast<unsigned>(unit));
        } else {
            utf16::AppendUtf8(out, unit);
        }
    }
}

void AppendEntry(const char* outcome, ULONGLONG bytesWritten, const WCHAR* hostName, const WCHAR* pathStart,
                 const WCHAR* pathEnd, const WCHAR* pathClose) {
    if (std::strcmp(outcome, REPORT_COPIED) != 0) collectionComplete = false;
    reportEntries += outcome;
    reportEntries += '\t';
    reportEntries += std::to_string(bytesWritten);
    reportEntries += '\t';
    AppendName(reportEntries, hostName);
    reportEntries += '\t';
    // The pieces are escaped one by one: each ends before a "\" or at the
    // path's end, so no surrogate pair is ever split between two.
    AppendName(reportEntries, pathStart);
    AppendName(reportEntries, pathEnd);
    AppendName(reportEntries, pathClose);
    reportEntries += "\r\n";
}

}  // namespace

void BeginReport() {
    reportAsked = true;
}

void ReportModuleFile(const char* outcome, ULONGLONG bytesWritten, const WCHAR* directoryPath,
                      const WCHAR* name) {
    if (!reportAsked) return;
    AppendEntry(outcome, bytesWritten, name, directoryPath, name, TEXT(""));
}

void ReportDirectory(const char* outcome, const WCHAR* parentPath, const WCHAR* name) {
    if (!reportAsked) return;
    AppendEntry(outcome, 0, TEXT(""), parentPath, name, name[0] != 0 ? TEXT("\\") : TEXT(""));
}

bool IsCollectionComplete() {
    return collectionComplete;
}

std::string ReportText(bool connected) {
    std::string text = !connected           ? REPORT_NOT_CONNECTED
                       : collectionComplete ? REPORT_COMPLETE
                                            : REPORT_INCOMPLETE;
    text += "\r\n";
    return text + reportEntries;
}

std::string ReportName(const WCHAR* text) {
    std::string out;
    AppendName(out, text);
    return out;
}
