#include "collect/report.h"

#include <cstring>

#include "host/utf16.h"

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
const char LINE_END[] = "\r\n";

bool reportAsked = false;
bool collectionComplete = true;
// The entries' lines, in walk order.
ReportText reportEntries;

void AppendByte(ReportText& out, char byte) {
    // One more for the terminating zero.
    if (out.size + 1 >= out.capacity) {
        const DWORD capacity = out.capacity == 0 ? 256 : out.capacity * 2;
        char* grown = new char[capacity];
        if (out.bytes != nullptr) std::memcpy(grown, out.bytes, out.size);
        delete[] out.bytes;
        out.bytes = grown;
        out.capacity = capacity;
    }
    out.bytes[out.size++] = byte;
    out.bytes[out.size] = '\0';
}

void AppendUtf8(ReportText& out, char32_t point) {
    if (point < 0x80) {
        AppendByte(out, static_cast<char>(point));
        return;
    }
    // The lead byte's marker and the count of continuation bytes.
    const int continuations = point < 0x800 ? 1 : point < 0x10000 ? 2 : 3;
    const unsigned lead = continuations == 1 ? 0xC0U : continuations == 2 ? 0xE0U : 0xF0U;
    AppendByte(out, static_cast<char>(lead | (point >> (6 * continuations))));
    for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6)
        AppendByte(out, static_cast<char>(0x80U | ((point >> shift) & 0x3FU)));
}

void AppendEscaped(ReportText& out, unsigned unit) {
    const char hexDigits[] = "0123456789ABCDEF";
    AppendByte(out, ESCAPE);
    for (int shift = 12; shift >= 0; shift -= 4) AppendByte(out, hexDigits[(unit >> shift) & 0xFU]);
}

void AppendEntry(const char* outcome, ULONGLONG bytesWritten, const WCHAR* hostName, const WCHAR* pathStart,
                 const WCHAR* pathEnd, const WCHAR* pathClose) {
    if (std::strcmp(outcome, REPORT_COPIED) != 0) collectionComplete = false;
    AppendText(reportEntries, outcome);
    AppendText(reportEntries, "\t");
    AppendDecimal(reportEntries, bytesWritten);
    AppendText(reportEntries, "\t");
    AppendReportName(reportEntries, hostName);
    AppendText(reportEntries, "\t");
    // The pieces are spelt one by one: each ends before a "\" or at the
    // path's end, so no surrogate pair is ever split between two.
    AppendReportName(reportEntries, pathStart);
    AppendReportName(reportEntries, pathEnd);
    AppendReportName(reportEntries, pathClose);
    AppendText(reportEntries, LINE_END);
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

const char* ReportVerdictLine(bool connected) {
    if (!connected) return "not-connected\r\n";
    return collectionComplete ? "complete\r\n" : "incomplete\r\n";
}

const char* ReportEntries(DWORD& size) {
    size = reportEntries.size;
    return reportEntries.bytes != nullptr ? reportEntries.bytes : "";
}

void AppendText(ReportText& out, const char* text) {
    for (; *text != '\0'; ++text) AppendByte(out, *text);
}

void AppendDecimal(ReportText& out, ULONGLONG value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) AppendByte(out, digits[--count]);
}

void AppendReportName(ReportText& out, const WCHAR* text) {
    for (; *text != 0; ++text) {
        const char32_t unit = static_cast<char16_t>(*text);
        const char32_t next = static_cast<char16_t>(text[1]);
        if (utf16::IsHighSurrogate(unit) && utf16::IsLowSurrogate(next)) {
            AppendUtf8(out, utf16::Combine(unit, next));
            ++text;
        } else if (unit < 0x20 || unit == static_cast<char32_t>(ESCAPE) || utf16::IsHighSurrogate(unit) ||
                   utf16::IsLowSurrogate(unit)) {
            AppendEscaped(out, static_cast<unsigned>(unit));
        } else {
            AppendUtf8(out, unit);
        }
    }
}

void ReleaseReportText(ReportText& out) {
    delete[] out.bytes;
    out = ReportText();
}
