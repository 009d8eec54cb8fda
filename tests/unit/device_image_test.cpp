// The image reader: what valid images yield, and that every broken rule is
// refused with a message that says which.
#include <gtest/gtest.h>

#include <string>

#include "device/emulated/image.h"
#include "device/emulated/trace.h"

namespace {

using emulated::DeviceImage;
using emulated::ImageEntry;
using emulated::ImageError;
using emulated::ParseImage;

// Spells bytes as lowercase hex, two digits each and nothing between, so 0xC3 gives "c3". Because
// the case is fixed here, hex content written as "00fFa5" in an image is expected back as
// "00ffa5". An empty string gives an empty string.
std::string HexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: where plain char is signed, a byte such as 0xC3 would be
    // negative, and shifting it would index before the start of digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Appends one line for the entry and then, for a directory, the lines of its children in listing
// order, parents before children. The path passed in ends with "\" for files and directories
// alike; the file branch takes that last character off again. Text is added to the end of out, so
// one string serves the whole recursion.
void Describe(const ImageEntry& entry, const std::u16string& path, std::string& out) {
    // Room for "0x", eight hex digits and the terminator, 11 characters in all. The widest value
    // expected below is 0xFFFFFFEF.
    char attributes[16];
    (void)std::snprintf(attributes, sizeof attributes, "0x%X", entry.ListedAttributes());
    // Names may hold units that do not print, and TraceText makes them readable: the expected
    // texts show 0xD800 as %uD800 and unit 1 as %01, while "\" stays as it is.
    out += emulated::TraceText(path);
    if (entry.kind == ImageEntry::Kind::Directory) {
        out += std::string(" dir ") + attributes;
        // A listing fault does not stop the walk: the children of a directory that fails to list
        // are still described, as keys_in_any_order expects of "f" inside "d".
        if (entry.fault == ImageEntry::Fault::List) out += " fail-list";
        out += "\n";
        // The separator is added whatever the child's kind is. A "\" inside a name is not marked
        // in any way, so a file named "A\B" in the root prints just like a file B in a folder A
        // would; only the folder's own line tells them apart.
        for (const ImageEntry& child : entry.entries) Describe(child, path + child.name + u"\\", out);
        return;
    }
    out.pop_back();  // a file's path has no closing "\"
    out += std::string(" file ") + attributes;
    // The two forms stay distinct even when there is no content: an empty "text" prints "bytes="
    // and a "size" of 0 prints "size=0". Contents given as "text" and as "hex" both print as
    // bytes, so the key they came from is not visible here.
    out += entry.generated ? " size=" + std::to_string(entry.size) : " bytes=" + HexBytes(entry.bytes);
    // Zero stands for no chunk given. It cannot be mistaken for a value from the image, since the
    // reader is expected to refuse "chunk": 0.
    if (entry.chunk != 0) out += " chunk=" + std::to_string(entry.chunk);
    if (entry.fault == ImageEntry::Fault::Open) out += " fail-open";
    // The count is printed even when it is 0, which is how the faults case pins the default:
    // "fail": "read" without "after" must give fail-read-after=0.
    if (entry.fault == ImageEntry::Fault::Read)
        out += " fail-read-after=" + std::to_string(entry.reads_before_failure);
    // A count fault shares reads_before_failure with a read fault and adds the excess. Without
    // "after" and "excess" the expected values are 0 and 1.
    if (entry.fault == ImageEntry::Fault::Count)
        out += " fail-count-after=" + std::to_string(entry.reads_before_failure) +
               " excess=" + std::to_string(entry.excess);
    out += "\n";
}

// Turns a whole image into one text, so a single string comparison covers the connect value, the
// tree's shape and order, attributes, contents and faults. The root has no name of its own and
// starts the walk as "\", which makes a child directory d come out as "\d\".
std::string Describe(const DeviceImage& image) {
    std::string out = "connect " + std::to_string(image.connect) + "\n";
    Describe(*image.root, u"\\", out);
    return out;
}

// One image and the exact text that Describe must give for it. The label becomes part of the
// test's name, so it has to be unique within the suite and hold nothing but letters, digits and
// underscores.
struct ValidCase {
    const char* label;
    std::string json;
    std::string expected;
};

// Holds no state; it exists to tie the cases to their test. The malformed cases need a fixture
// type of their own because their parameter type differs.
class ValidImage : public testing::TestWithParam<ValidCase> {};

// The comparison is exact, so a new field printed by Describe changes the expected text of each
// case where it appears. An ImageError thrown by the parser is not caught here and fails the case.
TEST_P(ValidImage, YieldsTheTreeItDescribes) {
    const DeviceImage image = ParseImage(GetParam().json);
    EXPECT_EQ(Describe(image), GetParam().expected);
}

// The longest name accepted without "unterminated". One unit more makes 260, which is refused as
// too long unless the entry is marked "unterminated", and then exactly 260 is required.
const std::string k259(259, 'n');

// count times the text, to spell a name as units.
std::string Units(int count, const std::string& text) {
    // Each copy keeps its own trailing comma, so the caller must supply the last unit: Units(259,
    // "65,") followed by 66 spells 260 units, 259 times "A" and then "B". A count of zero or less
    // gives an empty string.
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// The attributes case follows the directory bit, 0x10. A directory given 2 lists as 0x12, the bit
// added. A file loses it: 17 becomes 0x1, 4294967295 becomes 0xFFFFFFEF, and 16 leaves nothing, so
// the file lists as 0x80 like one with no attributes. In the contents case 9007199254740992 is
// 2^53, the largest size accepted. Names given as units can hold what UTF-8 text cannot, such as
// the lone surrogate 55296 (0xD800).
INSTANTIATE_TEST_SUITE_P(
    Images, ValidImage,
    testing::Values(
        ValidCase{"empty_device", "{}", "connect 0\n\\ dir 0x10\n"},
        ValidCase{"empty_listing", R"({"entries": []})", "connect 0\n\\ dir 0x10\n"},
        ValidCase{"connect_lowest", R"({"connect": -2147483648})", "connect -2147483648\n\\ dir 0x10\n"},
        ValidCase{"connect_highest", R"({"connect": 2147483647})", "connect 2147483647\n\\ dir 0x10\n"},
        ValidCase{
            "order_kept",
            R"({"entries": [{"name": "b", "text": ""}, {"name": "a", "entries": []}, {"name": "c", "size": 0}]})",
            "connect 0\n\\ dir 0x10\n\\b file 0x80 bytes=\n\\a\\ dir 0x10\n\\c file 0x80 size=0\n"},
        ValidCase{"contents",
                  R"({"entries": [{"name": "t", "text": "é\u0000"}, {"name": "h", "hex": "00fFa5"},
                                  {"name": "s", "size": 9007199254740992}]})",
                  "connect 0\n\\ dir 0x10\n\\t file 0x80 bytes=c3a900\n\\h file 0x80 bytes=00ffa5\n"
                  "\\s file 0x80 size=9007199254740992\n"},
        ValidCase{"attributes",
                  R"({"entries": [{"name": "d", "attributes": 2, "entries": []},
                                  {"name": "dir-bit-dropped", "attributes": 16, "text": ""},
                                  {"name": "ro", "attributes": 17, "text": ""},
                                  {"name": "all", "attributes": 4294967295, "text": ""}]})",
                  "connect 0\n\\ dir 0x10\n\\d\\ dir 0x12\n\\dir-bit-dropped file 0x80 bytes=\n"
                  "\\ro file 0x1 bytes=\n\\all file 0xFFFFFFEF bytes=\n"},
        ValidCase{"names_as_units",
                  R"({"entries": [{"name": [55296], "text": ""}, {"name": [65, 92, 66], "text": ""},
                                  {"name": [65535, 1], "text": ""}]})",
                  "connect 0\n\\ dir 0x10\n\\%uD800 file 0x80 bytes=\n\\A\\B file 0x80 bytes=\n"
                  "\\\xEF\xBF\xBF%01 file 0x80 bytes=\n"},
        ValidCase{"longest_name", R"({"entries": [{"name": ")" + k259 + R"(", "text": ""}]})",
                  "connect 0\n\\ dir 0x10\n\\" + k259 + " file 0x80 bytes=\n"},
        ValidCase{"unterminated_names",
                  R"({"entries": [{"name": ")" + k259 + R"(u", "unterminated": true, "entries": []},
                                  {"unterminated": true, "name": [)" +
                      Units(259, "65,") + R"(66], "text": ""},
                                  {"name": "plain", "unterminated": false, "text": ""}]})",
                  "connect 0\n\\ dir 0x10\n\\" + k259 + "u\\ dir 0x10\n\\" + std::string(259, 'A') +
                      "B file 0x80 bytes=\n\\plain file 0x80 bytes=\n"},
        ValidCase{"dot_names_are_children",
                  R"({"entries": [{"name": ".", "entries": [{"name": "..", "text": "x"}]}]})",
                  "connect 0\n\\ dir 0x10\n\\.\\ dir 0x10\n\\.\\.. file 0x80 bytes=78\n"},
        ValidCase{
            "faults",
            R"({"fail": "list", "entries": [
                        {"name": "d", "fail": "list", "entries": []},
                        {"name": "o", "fail": "open", "text": "x"},
                        {"name": "r", "fail": "read", "text": "x"},
                        {"name": "r2", "fail": "read", "after": 2, "chunk": 1, "text": "x"},
                        {"name": "c", "fail": "count", "text": "x"},
                        {"name": "c2", "fail": "count", "after": 3, "excess": 4294967295, "text": "x"}]})",
            "connect 0\n\\ dir 0x10 fail-list\n\\d\\ dir 0x10 fail-list\n\\o file 0x80 bytes=78 fail-open\n"
            "\\r file 0x80 bytes=78 fail-read-after=0\n\\r2 file 0x80 bytes=78 chunk=1 fail-read-after=2\n"
            "\\c file 0x80 bytes=78 fail-count-after=0 excess=1\n"
            "\\c2 file 0x80 bytes=78 fail-count-after=3 excess=4294967295\n"},
        ValidCase{"keys_in_any_order",
                  R"({"entries": [{"entries": [{"hex": "00", "name": "f"}], "fail": "list", "name": "d"}],
                      "connect": 1})",
                  "connect 1\n\\ dir 0x10\n\\d\\ dir 0x10 fail-list\n\\d\\f file 0x80 bytes=00\n"},
        ValidCase{
            "same_name_in_other_folders",
            R"({"entries": [{"name": "a\\b", "text": ""}, {"name": "a", "entries": [{"name": "c", "text": ""}]},
                                  {"name": "b", "entries": [{"name": "c", "text": ""}]}]})",
            "connect 0\n\\ dir 0x10\n\\a\\b file 0x80 bytes=\n\\a\\ dir 0x10\n\\a\\c file 0x80 bytes=\n"
            "\\b\\ dir 0x10\n\\b\\c file 0x80 bytes=\n"}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.label); });

// An image that must be refused, with a fragment its message must contain. The label follows the
// same naming rules as in ValidCase.
struct MalformedCase {
    const char* label;
    std::string json;
    // Matched as a substring, so it should be long enough to name the broken rule: too short a
    // fragment would also accept a refusal made for another reason.
    const char* says;  // part of the message
};

class MalformedImage : public testing::TestWithParam<MalformedCase> {};

// Passes only if ParseImage throws an ImageError whose text holds the fragment. Any other
// exception type goes uncaught and fails the case, so errors from the JSON library have to reach
// the caller as ImageError.
TEST_P(MalformedImage, IsRefusedWithAReason) {
    try {
        (void)ParseImage(GetParam().json);
        // Reached only when nothing was thrown; without it an image wrongly accepted would pass in
        // silence.
        FAIL() << "accepted: " << GetParam().json;
    } catch (const ImageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
    }
}

// Wraps the fields in an image with one root file named "f"; they must not be empty, because a
// comma comes before them. The name is placed first so that messages about later keys can give the
// path: File(R"("text": "", "colour": 1)") is refused as "entry \f", not as "entry 0 of \".
std::string File(const std::string& fields) {
    return R"({"entries": [{"name": "f", )" + fields + "}]}";
}

// Many cases sit one step past a limit: 2147483648 for "connect", 4294967296 for "attributes" and
// "excess", 2^53 + 1 for "size". That last number has no exact double and would round to 2^53, so
// it must be checked as an integer. "00 11" is five characters, so its length is refused before
// its blank. The path clashes show that a directory named "a" collides with a file named "a" and
// also with one named "a\", whose path is "\a\".
INSTANTIATE_TEST_SUITE_P(
    Images, MalformedImage,
    testing::Values(
        MalformedCase{"not_json", "{\"entries\": [", "not JSON"},
        // A syntax error anywhere is the refusal, even after a broken rule.
        MalformedCase{"syntax_error_after_a_broken_rule", R"({"colour": 1, "entries": [)", "not JSON"},
        MalformedCase{"not_utf8", "{\"entries\": [{\"name\": \"\xC0\xAF\", \"text\": \"\"}]}", "not JSON"},
        MalformedCase{"top_not_object", "[]", "the root: is not an object"},
        MalformedCase{"root_unknown_key", R"({"name": "x"})", "the root: unknown key \"name\""},
        MalformedCase{"root_attributes", R"({"attributes": 1})", "unknown key \"attributes\""},
        MalformedCase{"repeated_key", R"({"entries": [{"name": "a", "name": "b", "text": ""}]})",
                      "repeated: \"name\""},
        MalformedCase{"entry_unknown_key", File(R"("text": "", "colour": 1)"),
                      "entry \\f: unknown key \"colour\""},
        MalformedCase{"two_kinds", File(R"("text": "", "hex": "")"), "has both \"hex\" and \"text\""},
        MalformedCase{"no_kind", File(R"("attributes": 1)"), "has none of"},
        MalformedCase{"no_name", R"({"entries": [{"text": ""}]})", "entry 0 of \\: has no \"name\""},
        MalformedCase{"entry_not_object", R"({"entries": [{"name": "a", "text": ""}, 3]})",
                      "entry 1 of \\: is not an object"},
        MalformedCase{"entries_not_array", R"({"entries": {}})", "the root: \"entries\" is not an array"},
        MalformedCase{"nested_entries_not_array", R"({"entries": [{"name": "d", "entries": "x"}]})",
                      "entry \\d: \"entries\" is not an array"},
        MalformedCase{"nested_rule_names_path",
                      R"({"entries": [{"name": "d", "entries": [{"name": "e", "size": -1}]}]})",
                      "entry \\d\\e: \"size\" is not a non-negative integer"},
        MalformedCase{"empty_name_string", R"({"entries": [{"name": "", "text": ""}]})", "\"name\" is empty"},
        MalformedCase{"empty_name_units", R"({"entries": [{"name": [], "text": ""}]})", "\"name\" is empty"},
        MalformedCase{"zero_unit", R"({"entries": [{"name": "a\u0000b", "text": ""}]})", "holds a zero unit"},
        // Before its name is read an entry is placed by its position, and so
        // is everything in it.
        MalformedCase{
            "fault_before_the_name",
            R"({"entries": [{"name": "a", "text": ""}, {"entries": [{"text": 1, "name": "x"}], "name": "d"}]})",
            "entry 0 of entry 1 of \\: \"text\" is not a string"},
        // A value where the format has none is refused before anything in it
        // is read, however deep it nests.
        MalformedCase{"nested_under_an_unknown_key",
                      File(R"("text": "", "colour": )" + std::string(100000, '[') + std::string(100000, ']')),
                      "entry \\f: unknown key \"colour\""},
        MalformedCase{
            "nested_in_a_name",
            R"({"entries": [{"name": )" + std::string(100000, '[') + std::string(100000, ']') + "}]}",
            "entry 0 of \\: \"name\" units must be integers"},
        MalformedCase{"nested_in_a_listing",
                      R"({"entries": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                      "entry 0 of \\: is not an object"},
        MalformedCase{"name_too_long",
                      R"({"entries": [{"name": ")" + std::string(260, 'n') + R"(", "text": ""}]})",
                      "260 units long"},
        MalformedCase{"unterminated_short",
                      R"({"entries": [{"name": ")" + std::string(259, 'n') +
                          R"(", "unterminated": true, "text": ""}]})",
                      "entry 0 of \\: an \"unterminated\" name takes all 260 units, not 259"},
        MalformedCase{"unterminated_too_long",
                      R"({"entries": [{"unterminated": true, "name": ")" + std::string(261, 'n') +
                          R"(", "text": ""}]})",
                      "261 units long, more than 259"},
        MalformedCase{"unterminated_not_true", File(R"("text": "", "unterminated": 1)"),
                      "\"unterminated\" is neither true nor false"},
        MalformedCase{"units_too_long",
                      "{\"entries\": [{\"name\": [" +
                          [] {
                              // Starts with one unit and adds 259 more, each led by its comma, so
                              // the array holds 260 units and no trailing comma, which JSON would
                              // not allow. The length limit thus applies to unit arrays just as to
                              // strings.
                              std::string units = "65";
                              for (int i = 1; i < 260; ++i) units += ",65";
                              return units;
                          }() +
                          "], \"text\": \"\"}]}",
                      "260 units long"},
        MalformedCase{"unit_zero", R"({"entries": [{"name": [65, 0], "text": ""}]})", "from 1 to 65535"},
        MalformedCase{"unit_too_big", R"({"entries": [{"name": [65536], "text": ""}]})", "from 1 to 65535"},
        MalformedCase{"unit_negative", R"({"entries": [{"name": [-1], "text": ""}]})", "from 1 to 65535"},
        MalformedCase{"unit_fraction", R"({"entries": [{"name": [65.5], "text": ""}]})", "from 1 to 65535"},
        MalformedCase{"unit_text", R"({"entries": [{"name": ["A"], "text": ""}]})", "from 1 to 65535"},
        MalformedCase{"name_number", R"({"entries": [{"name": 7, "text": ""}]})", "neither a string"},
        MalformedCase{"connect_too_big", R"({"connect": 2147483648})", "outside the signed 32-bit range"},
        MalformedCase{"connect_too_small", R"({"connect": -2147483649})", "outside the signed 32-bit range"},
        MalformedCase{"connect_fraction", R"({"connect": 0.5})", "\"connect\" is not an integer"},
        MalformedCase{"connect_text", R"({"connect": "0"})", "\"connect\" is not an integer"},
        MalformedCase{"hex_odd", File(R"("hex": "abc")"), "odd number"},
        MalformedCase{"hex_not_hex", File(R"("hex": "0g")"), "not a hex digit"},
        MalformedCase{"hex_blank", File(R"("hex": "00 11")"), "odd number"},
        MalformedCase{"hex_number", File(R"("hex": 12)"), "\"hex\" is not a string"},
        MalformedCase{"text_number", File(R"("text": 12)"), "\"text\" is not a string"},
        MalformedCase{"size_fraction", File(R"("size": 1.5)"), "\"size\" is not a non-negative integer"},
        MalformedCase{"size_too_big", File(R"("size": 9007199254740993)"), "exceeds 2^53"},
        MalformedCase{"chunk_zero", File(R"("text": "", "chunk": 0)"), "\"chunk\" must be at least 1"},
        MalformedCase{"chunk_on_directory", R"({"entries": [{"name": "d", "entries": [], "chunk": 1}]})",
                      "\"chunk\" is for files"},
        MalformedCase{"after_without_fail", File(R"("text": "", "after": 1)"),
                      "\"after\" needs \"fail\": \"read\""},
        MalformedCase{"after_with_fail_open", File(R"("text": "", "fail": "open", "after": 1)"),
                      "\"after\" needs \"fail\": \"read\""},
        MalformedCase{"after_on_directory",
                      R"({"entries": [{"name": "d", "entries": [], "fail": "list", "after": 1}]})",
                      "\"after\" is for files"},
        MalformedCase{"excess_without_count", File(R"("text": "", "fail": "read", "excess": 1)"),
                      "\"excess\" needs \"fail\": \"count\""},
        MalformedCase{"excess_zero", File(R"("text": "", "fail": "count", "excess": 0)"),
                      "\"excess\" must be from 1 to 4294967295"},
        MalformedCase{"excess_too_big", File(R"("text": "", "fail": "count", "excess": 4294967296)"),
                      "\"excess\" must be from 1 to 4294967295"},
        MalformedCase{"excess_on_directory",
                      R"({"entries": [{"name": "d", "entries": [], "fail": "list", "excess": 1}]})",
                      "\"excess\" is for files"},
        MalformedCase{"file_fails_list", File(R"("text": "", "fail": "list")"), "a file can only"},
        MalformedCase{"file_fail_unknown", File(R"("text": "", "fail": "write")"), "a file can only"},
        MalformedCase{"directory_fails_open",
                      R"({"entries": [{"name": "d", "entries": [], "fail": "open"}]})",
                      "a directory can only"},
        MalformedCase{"root_fails_read", R"({"fail": "read"})", "the root can only"},
        MalformedCase{"fail_not_text", File(R"("text": "", "fail": true)"), "\"fail\" is not a string"},
        MalformedCase{"attributes_negative", File(R"("text": "", "attributes": -1)"),
                      "not a non-negative integer"},
        MalformedCase{"attributes_too_wide", File(R"("text": "", "attributes": 4294967296)"),
                      "exceed 32 bits"},
        MalformedCase{"same_file_twice",
                      R"({"entries": [{"name": "a", "text": ""}, {"name": "a", "size": 1}]})",
                      "two entries give the path \\a"},
        MalformedCase{"file_and_directory_alike",
                      R"({"entries": [{"name": "a", "text": ""}, {"name": "a", "entries": []}]})",
                      "two entries give the path \\a"},
        MalformedCase{
            "backslash_name_meets_file",
            R"({"entries": [{"name": "a\\b", "text": ""}, {"name": "a", "entries": [{"name": "b", "text": ""}]}]})",
            "two entries give the path \\a\\b"},
        MalformedCase{
            "backslash_name_meets_directory",
            R"({"entries": [{"name": "a", "entries": [{"name": "b", "entries": []}]}, {"name": "a\\b", "entries": []}]})",
            "two entries give the path \\a\\b"},
        MalformedCase{"trailing_backslash_meets_directory",
                      R"({"entries": [{"name": "a", "entries": []}, {"name": "a\\", "text": ""}]})",
                      "two entries give the path \\a\\"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

// The index finds an entry by the whole text of its path, exactly, wherever
// its names hold "\".
TEST(ImageIndex, FindsEachEntryByTheWholeTextOfItsPath) {
    // The raw string leaves the backslashes to JSON, which reads "a\\b" as the name a\b and "b\\"
    // as b\. The lookups below are ordinary literals, where C++ itself halves them.
    const DeviceImage image = ParseImage(R"({"entries": [
        {"name": "a\\b", "text": "1"},
        {"name": "a", "entries": [{"name": "c", "text": "2"}]},
        {"name": "b\\", "entries": [{"name": "x", "text": "3"}]}]})");
    // Results are compared by address with entries inside the image, so the image must stay alive
    // and unmoved for as long as they are used.
    const ImageEntry& root = *image.root;
    // A directory is looked up by its path followed by "\*"; for the root, that is just "\*".
    EXPECT_EQ(image.FindDirectory(u"\\*"), &root);
    // The file's name holds the "\", and it sits in the root beside a directory "a" that has no
    // "b". A lookup that split the path at each "\" would go into "a" and miss it.
    EXPECT_EQ(image.FindFile(u"\\a\\b"), &root.entries[0]);
    EXPECT_EQ(image.FindDirectory(u"\\a\\*"), &root.entries[1]);
    EXPECT_EQ(image.FindFile(u"\\a\\c"), &root.entries[1].entries[0]);
    // The directory's name ends in "\" and the separator adds another, so its pattern is \b\\* and
    // the file inside it is \b\\x. Doubled backslashes must not be folded into one.
    EXPECT_EQ(image.FindDirectory(u"\\b\\\\*"), &root.entries[2]);
    EXPECT_EQ(image.FindFile(u"\\b\\\\x"), &root.entries[2].entries[0]);
    // Near misses for files: a directory's path without and with its closing "\", a path short of
    // one "\", a file's path with one too many, a missing and a doubled leading "\", and the empty
    // path. Each must give null, not the closest entry.
    for (const char16_t* none : {u"\\a", u"\\a\\", u"\\b\\x", u"\\a\\b\\", u"a\\c", u"\\\\a\\c", u""})
        EXPECT_EQ(image.FindFile(none), nullptr) << emulated::TraceText(none);
    // Near misses for directories: no "\" before the star, a directory "b" where only "b\" exists,
    // a file used as a directory, no leading "\", no star, and the empty pattern.
    for (const char16_t* none : {u"\\a*", u"\\b\\*", u"\\a\\c\\*", u"*", u"\\a\\", u""})
        EXPECT_EQ(image.FindDirectory(none), nullptr) << emulated::TraceText(none);
}

// Two names whose paths share one 64-bit FNV-1a hash ("\\" and six units
// each) are still two entries, each found by its own path, beside a third
// that shares neither; the same name twice still clashes.
TEST(ImageIndex, TellsApartPathsThatShareAHash) {
    // The first unit, 0xD9ED, is a high surrogate with no low one after it, so this name cannot be
    // written as valid UTF-8 text. Names therefore go into the JSON as arrays of numbers. Changing
    // a unit in either name would lose the shared hash and leave the test proving nothing about
    // it.
    const std::u16string first = u"\xD9ED\x8A45\xA2C0\xCA8C\x13A9\x25F9";
    const std::u16string second = u"\xE4DA\xF517\xA299\xFB07\x0918\x2399";
    // An image of root files, each named by its units.
    const auto image_of = [](const std::vector<std::u16string>& names) {
        std::string json = R"({"entries": [)";
        for (const std::u16string& name : names) {
            // The text ends in "[" before the first entry and in "}" after each one, so its last
            // character tells whether a comma is due.
            if (json.back() == '}') json += ", ";
            json += R"({"name": [)";
            for (std::size_t i = 0; i < name.size(); ++i) {
                if (i > 0) json += ',';
                // A char16_t is promoted to int here and comes out in decimal, which is what the
                // format takes: 0xD9ED becomes 55789.
                json += std::to_string(name[i]);
            }
            json += R"(], "text": ""})";
        }
        json += "]}";
        return json;
    };
    // Appended, not added: GCC 12 warns of a false overlap in "..." + text.
    const auto path = [](const std::u16string& name) {
        std::u16string text(1, u'\\');
        text += name;
        return text;
    };
    const DeviceImage image = ParseImage(image_of({first, u"other", second}));
    const ImageEntry& root = *image.root;
    // The two names must lead to different entries. A lookup that trusted the hash alone would
    // return the same entry for both paths.
    EXPECT_EQ(image.FindFile(path(first)), &root.entries[0]);
    EXPECT_EQ(image.FindFile(path(second)), &root.entries[2]);
    EXPECT_EQ(image.FindFile(u"\\other"), &root.entries[1]);
    // Five of the six units are not enough: a path that is merely the start of an entry's path
    // finds nothing.
    EXPECT_EQ(image.FindFile(path(first.substr(0, 5))), nullptr);
    // The message shows the path as TraceText writes it, so the expected text is built the same
    // way and not typed out.
    std::string clash = "two entries give the path ";
    clash += emulated::TraceText(path(second));
    // The repeated name stands on both sides of the one that shares its hash. The clash must be
    // found between the first and third entries, and the message must name their path, not that of
    // the entry between them.
    try {
        (void)ParseImage(image_of({second, first, second}));
        ADD_FAILURE() << "a name given twice was accepted";
    } catch (const emulated::ImageError& error) {
        // Here the whole message is compared, by content since one side is a std::string, unlike
        // the fragments used for the malformed images.
        EXPECT_EQ(error.what(), clash);
    }
}

// Each listing is given the room of the entries it holds, no more: what is
// reserved is counted from the entries that kept the rules, listing by
// listing, objects that are no entries never among them.
void ExpectListingsFull(const ImageEntry& dir) {
    // Growing a vector by appending can leave spare room: three entries added one at a time, with
    // capacity doubling, end with room for four. Equality also relies on the library's reserve
    // giving exactly what is asked, which the standard does not promise.
    EXPECT_EQ(dir.entries.capacity(), dir.entries.size()) << emulated::TraceText(dir.name);
    // Files are visited too. Their listings are empty, so they must have no room set aside at all.
    for (const ImageEntry& entry : dir.entries) ExpectListingsFull(entry);
}

TEST(ImageRoom, EachListingHasTheRoomOfItsEntries) {
    // The listings hold four, three, two, one and no entries at different depths, so a count
    // carried over from one listing to another would show. The three in "a" would expose growth by
    // doubling, which the four in the root would not.
    const DeviceImage image = ParseImage(R"({"entries": [
        {"name": "a", "entries": [{"name": "x", "text": ""}, {"name": "y", "entries": []}, {"name": "z", "size": 1}]},
        {"name": "b", "entries": [{"name": "c", "entries": [{"name": "d", "hex": ""}]}]},
        {"name": "e", "entries": []},
        {"name": "f", "text": ""}]})");
    ExpectListingsFull(*image.root);
    // An empty root would pass the walk above with nothing checked, so the number of entries is
    // confirmed as well.
    EXPECT_EQ(image.root->entries.size(), 4u);
}

}  // namespace
