#include "run/run_sequence.h"

#include <string>

#include "collect/report.h"
#include "collect/walk.h"
#include "device/rapi.h"
#include "run/report_file.h"
#include "run/report_path.h"
#include "run/run_options.h"

namespace {

const WCHAR DEVICE_ROOT[] = TEXT("\\");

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

// The connection asked for without blocking, and its event waited for at
// most so long, the thread's messages taken meanwhile, as Microsoft's RAPI
// documentation asks. What the connection answered; a negative status where
// it was not made in time, or failed, and then the attempt is over: stopped,
// or ended and closed, by CeRapiUninit, so that nothing connects once the
// run has given up. A RAPI.dll without CeRapiInitEx is said: the run does not
// fall back on a connection that may never return.
HRESULT ConnectWithin(DWORD milliseconds) {
    RAPIINIT init = {};
    init.cbSize = sizeof init;
    const HRESULT begun = CeRapiInitEx(&init);
    if (begun < 0) {
        // Through a DWORD: the platform's headers spell the code as a long.
        const DWORD missing = ERROR_PROC_NOT_FOUND;
        if (begun == HRESULT_FROM_WIN32(missing))
            PrintErrorLine(
                "modcollect: RAPI.dll has no CeRapiInitEx, which --connect-timeout needs; "
                "no connection is asked for");
        return begun;
    }
    const DWORD waited = WaitForObjectDispatchingMessages(init.heRapiInit, milliseconds);
    if (waited == WAIT_OBJECT_0 && init.hrRapiInit >= 0) return init.hrRapiInit;
    (void)CeRapiUninit();
    return waited == WAIT_OBJECT_0 ? init.hrRapiInit : E_FAIL;
}

}  // namespace

int RunSequence(int argc, HOST_ARGCHAR* argv[], HOST_ARGCHAR* /*envp*/[]) {
    RunOptions options;
    if (!ReadRunOptions(argc, argv, options)) return EXIT_USAGE_ERROR;
    if (options.helpAsked) {
        PrintUsage();
        return 0;
    }
    if (options.versionAsked) {
        PrintVersion();
        return 0;
    }
    if (options.reportPath != nullptr && !MayWriteReportAt(options.reportPath)) return EXIT_USAGE_ERROR;
    CollectionReport report;
    report.keepsLines = options.reportPath != nullptr;
    if (options.reportPath != nullptr) RemoveEarlierReport(options.reportPath);

    PrintWide(TEXT("Connecting to Windows CE..."));
    // Any success code counts as connected, not only S_OK.
    const HRESULT status =
        options.connectionTimed ? ConnectWithin(options.connectionMilliseconds) : CeRapiInit();
    if (status < 0) {
        PrintWide(TEXT("Failed\n"));
        if (!options.given) return 0;
        if (options.reportPath != nullptr) (void)WriteReportFile(options.reportPath, report, false);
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
    if (!options.given) {
        (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
        return 0;
    }
    // Written before the start, so that the follow-on program can read it.
    const bool written = options.reportPath == nullptr || WriteReportFile(options.reportPath, report, true);
    const int followOn =
        options.followOn ? FollowOnStatus(LaunchFollowOnInstaller(FOLLOW_ON_EXIT_CODE_ASKED)) : 0;
    if (!written) return EXIT_REPORT_NOT_WRITTEN;
    if (!report.complete) return EXIT_INCOMPLETE;
    return followOn;
}
