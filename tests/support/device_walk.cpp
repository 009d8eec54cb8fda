#include "tests/support/device_walk.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "collect/walk.h"
#include "device/rapi.h"
#include "host/posix/start_up.h"
#include "run/run_sequence.h"

namespace testing_support {

DeviceFolder::DeviceFolder()
    : device_("MODCOLLECT_DEVICE", (root_.Path() / "device.json").string()),
      trace_("MODCOLLECT_DEVICE_TRACE", (root_.Path() / "trace.txt").string()) {
    std::filesystem::create_directory(Mods());
}

void DeviceFolder::WriteImage(const std::string& json) const {
    WriteFileBytes(root_.Path() / "device.json", json);
}

std::string DeviceFolder::Walk(const char16_t* directory) const {
    ScopedCwd cwd(root_.Path());
    EXPECT_EQ(CeRapiInit(), 0);
    CapturedStdout output;
    CollectionReport report;
    WalkDeviceDirectory(directory, report);
    std::string printed = output.Take();
    (void)CeRapiUninit();
    return printed;
}

std::string DeviceFolder::TraceText() const {
    return ReadFileBytes(root_.Path() / "trace.txt");
}

std::vector<std::string> DeviceFolder::TraceLines() const {
    std::istringstream in(TraceText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> DeviceFolder::ModsFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Mods()))
        files[entry.path().filename().string()] = ReadFileBytes(entry.path());
    return files;
}

int RunToolHere(const std::vector<std::u16string>& arguments, const std::function<void()>& arm) {
    (void)signal(SIGTERM, SIG_DFL);
    (void)signal(SIGALRM, SIG_DFL);
    host_posix::IgnoreWriteSignals();
    InstallInterruptionCleanup();
    arm();
    std::u16string name = u"modcollect";
    std::vector<std::u16string> texts = arguments;
    std::vector<char16_t*> argv = {name.data()};
    for (std::u16string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    return RunSequence(static_cast<int>(argv.size() - 1), argv.data(), nullptr);
}

}  // namespace testing_support
