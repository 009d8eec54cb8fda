// A working folder that holds mods.d and a device image, for the tests in
// process that connect to the emulated device: the image written, the
// device's trace sent into the folder, a walk run from the folder, and what
// it left there read back; and a whole run as the tool's start-up begins it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

class DeviceFolder {
public:
    DeviceFolder();

    const std::filesystem::path& Root() const { return root_.Path(); }
    std::filesystem::path Mods() const { return root_.Path() / "mods.d"; }

    // The image that the next connection reads.
    void WriteImage(const std::string& json) const;

    // Connects to the image, walks the directory with the folder as the
    // working folder, and disconnects: what the walk printed.
    std::string Walk(const char16_t* directory = u"\\") const;

    // The device's trace so far, as text and line by line.
    std::string TraceText() const;
    std::vector<std::string> TraceLines() const;

    // What mods.d holds: each file's bytes by name.
    std::map<std::string, std::string> ModsFiles() const;

private:
    TempDir root_;
    ScopedEnv device_;
    ScopedEnv trace_;
};

// The tool's run in this process, begun as its start-up begins one, with
// SIGTERM and SIGALRM at their defaults whatever the test runner has: then
// arm(), and RunSequence with the arguments after the program's name. Its
// exit status. For a child process (InChild): the run may end it.
int RunToolHere(const std::vector<std::u16string>& arguments, const std::function<void()>& arm);

}  // namespace testing_support
