#include "collect/module_filter.h"

#include <cstddef>

#include "host/ascii_case.h"

const char MODULE_DIR_MARKER[] = "MODS.D";

namespace {

// The one narrowed text in existence, kept until the next narrowing.
char* heldNarrowedText = nullptr;
char* fillPosition = nullptr;

}  // namespace

const char* NarrowText(const WCHAR* text) {
    // Released before the next buffer is asked for, so that two never coexist
    // and a failing allocation leaves the filter holding nothing.
    delete[] heldNarrowedText;
    heldNarrowedText = nullptr;
    fillPosition = nullptr;

    std::size_t unitCount = 0;
    while (text[unitCount] != 0) ++unitCount;

    heldNarrowedText = new char[unitCount + 1];
    fillPosition = heldNarrowedText;
    for (const WCHAR* unit = text; *unit != 0; ++unit) {
        *fillPosition = static_cast<char>(static_cast<unsigned>(*unit) & 0xFFU);
        ++fillPosition;
    }
    *fillPosition = '\0';
    return heldNarrowedText;
}

const char* FindTextNoCase(const char* text, const char* pattern) {
    if (*pattern == '\0') return text;
    for (const char* start = text; *start != '\0'; ++start) {
        std::size_t matched = 0;
        while (start[matched] != '\0' && pattern[matched] != '\0' &&
               FoldAsciiLetter(start[matched]) == FoldAsciiLetter(pattern[matched]))
            ++matched;
        if (pattern[matched] == '\0') return start;
    }
    return nullptr;
}

bool IsModuleDirectory(const WCHAR* directoryPath) {
    return FindTextNoCase(NarrowText(directoryPath), MODULE_DIR_MARKER) != nullptr;
}
