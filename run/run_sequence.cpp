#include "run/run_sequence.h"

#include <string>

#include "collect/report.h"
#include "collect/walk.h"
#include "device/rapi.h"
#include "run/report_file.h"

namespace {

const WCHAR DEVICE_ROOT[] = TEXT("\\");
const WCHAR REPORT_OPTION[] = TEXT("--report");

// What the command line asks of the run.
struct RunOptions {
    // The file after the first "--report", or nullptr without one.
    const WCHAR* reportPath = nullptr;
};

bool SameText(const WCHAR* first, const WCHAR* second) {
    for (; *first != 0 && *first == *second; ++first, ++second) {
    }
    return *first == *second;
}

// Every argument the run does not read is left as it is. False, with the
// usage line said, where the command line cannot be followed: "--report" as
// the last argument.
bool ReadRunOptions(int argc, HOST_ARGCHAR* argv[], RunOptions& options) {
    for (int position = 1; position < argc; ++position) {
        if (!SameText(argv[position], REPORT_OPTION)) continue;
        if (position + 1 >= argc) {
            PrintErrorLine(
                "modcollect: --report needs the report file's name after it: modcollect --report FILE");
            return false;
        }
        options.reportPath = argv[position + 1];
        return true;
    }
    return true;
}

// The follow-on program's own status is said on standard error and never
// passed on as the tool's: any value it might take is one of the tool's own.
int FollowOnStatus(const FollowOnEnd& end) {
    if (!end.started) return EXIT_FOLLOW_ON_NOT_STARTED;
    if (!end.exitCodeRead) {
        PrintErrorLine("modcollect: Trelvane.exe ended; its exit status could not be read");
        return EXIT_FOLLOW_ON_FAILED;
    }
    if (end.exitCode == 0) return 0;
    const std::string line =
        "modcollect: Trelvane.exe ended with exit status " + std::to_string(end.exitCode);
    PrintErrorLine(line.c_str());
    return EXIT_FOLLOW_ON_FAILED;
}

}  // namespace

int RunSequence(int argc, HOST_ARGCHAR* argv[], HOST_ARGCHAR* /*envp*/[]) {
    RunOptions options;
    if (!ReadRunOptions(argc, argv, options)) return EXIT_USAGE_ERROR;
    CollectionReport report;
    report.keepsLines = options.reportPath != nullptr;
    if (options.reportPath != nullptr) RemoveEarlierReport(options.reportPath);

    PrintWide(TEXT("Connecting to Windows CE..."));
    // Any success code counts as connected, not only S_OK.
    const HRESULT status = CeRapiInit();
    if (status < 0) {
        PrintWide(TEXT("Failed\n"));
        if (options.reportPath == nullptr) return 0;
        (void)WriteReportFile(options.reportPath, report, false);
        return EXIT_NOT_CONNECTED;
    }
    PrintWide(TEXT("Success\n\n\n"));

    WalkDeviceDirectory(DEVICE_ROOT, report);

    // Closed before the hand-over, so the follow-on installer has the device
    // to itself. The disconnect is also where the Windows build gives back
    // the DLL search that it narrowed to load RAPI.dll (device/windows/
    // rapi_loader.cpp): the follow-on program, started next on every path
    // that starts it, inherits the search the tool itself was started with.
    (void)CeRapiUninit();
    if (options.reportPath == nullptr) {
        (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
        return 0;
    }
    // Written before the start, so that the follow-on program can read it.
    const bool written = WriteReportFile(options.reportPath, report, true);
    const int followOn = FollowOnStatus(LaunchFollowOnInstaller(FOLLOW_ON_EXIT_CODE_ASKED));
    if (!written) return EXIT_REPORT_NOT_WRITTEN;
    if (!report.complete) return EXIT_INCOMPLETE;
    return followOn;
}
