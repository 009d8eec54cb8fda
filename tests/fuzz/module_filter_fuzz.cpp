// Fuzzes NarrowText, FindTextNoCase and IsModuleDirectory against plain
// references of their documented rules. The first input byte splits the rest
// into a text and a pattern; the same bytes, paired, are the UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collect/module_filter.h"

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    (void)std::fprintf(stderr, "module filter: %s\n", what);
    std::abort();
}

// The low eight bits of every unit before the first zero unit.
std::string ReferenceNarrow(const std::vector<WCHAR>& units) {
    std::string out;
    for (WCHAR unit : units) {
        if (unit == 0) break;
        out += static_cast<char>(unit & 0xFF);
    }
    return out;
}

unsigned char UpperAscii(unsigned char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
}

// Where the pattern first matches, ASCII letters without case, both texts
// seen up to their first zero byte; npos for no match.
std::size_t ReferenceFind(const std::string& text, const std::string& pattern) {
    const std::string seen = text.substr(0, text.find('\0'));
    const std::string wanted = pattern.substr(0, pattern.find('\0'));
    for (std::size_t at = 0; at + wanted.size() <= seen.size(); ++at) {
        bool match = true;
        for (std::size_t k = 0; k < wanted.size() && match; ++k)
            match = UpperAscii(static_cast<unsigned char>(seen[at + k])) ==
                    UpperAscii(static_cast<unsigned char>(wanted[k]));
        if (match) return at;
    }
    return std::string::npos;
}

// Exactly the bytes and a closing zero, in a block of exactly that size, so a
// read past the end is a sanitizer report.
std::vector<char> Terminated(const std::uint8_t* bytes, std::size_t count) {
    std::vector<char> out(bytes, bytes + count);
    out.push_back('\0');
    out.shrink_to_fit();
    return out;
}

void CheckFind(const std::uint8_t* data, std::size_t size) {
    const std::size_t split = size == 0 ? 0 : 1 + data[0] % size;
    const std::vector<char> text = Terminated(data + (split > 0 ? 1 : 0), split > 0 ? split - 1 : 0);
    const std::vector<char> pattern = Terminated(data + split, size - split);
    const std::size_t expected = ReferenceFind(std::string(text.begin(), text.end() - 1),
                                               std::string(pattern.begin(), pattern.end() - 1));
    const char* found = FindTextNoCase(text.data(), pattern.data());
    if (expected == std::string::npos) {
        Require(found == nullptr, "FindTextNoCase matched where the rules find no match");
    } else {
        Require(found != nullptr, "FindTextNoCase found no match where the rules find one");
        Require(static_cast<std::size_t>(found - text.data()) == expected,
                "FindTextNoCase matched elsewhere");
    }
}

void CheckNarrow(const std::uint8_t* data, std::size_t size) {
    std::vector<WCHAR> units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<WCHAR>(data[i] | (data[i + 1] << 8)));
    const std::string expected = ReferenceNarrow(units);
    units.push_back(0);
    units.shrink_to_fit();

    const char* narrowed = NarrowText(units.data());
    // The whole of the expected text and its zero: a shorter block is a report.
    Require(std::memcmp(narrowed, expected.c_str(), expected.size() + 1) == 0,
            "NarrowText differs from the rules");
    Require(
        IsModuleDirectory(units.data()) == (ReferenceFind(expected, MODULE_DIR_MARKER) != std::string::npos),
        "IsModuleDirectory differs from the rules");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckFind(data, size);
    CheckNarrow(data, size);
    return 0;
}
