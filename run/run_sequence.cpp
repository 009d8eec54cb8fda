#include "run/run_sequence.h"

#include "collect/report.h"
#include "collect/walk.h"
#include "device/rapi.h"
#include "run/report_file.h"

namespace {

const WCHAR DEVICE_ROOT[] = TEXT("\\");
const WCHAR REPORT_OPTION[] = TEXT("--report");

bool SameText(const WCHAR* first, const WCHAR* second) {
    for (; *first != 0 && *first == *second; ++first, ++second) {
    }
    return *first == *second;
}

// The file after the first "--report", nullptr without one; false when
// "--report" is the last argument. Every other argument is left as it is.
bool FindReportPath(int argc, HOST_ARGCHAR* argv[], const WCHAR*& reportPath) {
    reportPath = nullptr;
    for (int position = 1; position < argc; ++position) {
        if (!SameText(argv[position], REPORT_OPTION)) continue;
        if (position + 1 >= argc) return false;
        reportPath = argv[position + 1];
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
    ReportText line;
    AppendText(line, "modcollect: Trelvane.exe ended with exit status ");
    AppendDecimal(line, end.exitCode);
    PrintErrorLine(line.bytes);
    ReleaseReportText(line);
    return EXIT_FOLLOW_ON_FAILED;
}

}  // namespace

int RunSequence(int argc, HOST_ARGCHAR* argv[], HOST_ARGCHAR* /*envp*/[]) {
    const WCHAR* reportPath = nullptr;
    if (!FindReportPath(argc, argv, reportPath)) {
        PrintErrorLine(
            "modcollect: --report needs the report file's name after it: modcollect --report FILE");
        return EXIT_USAGE_ERROR;
    }
    if (reportPath != nullptr) {
        BeginReport();
        RemoveEarlierReport(reportPath);
    }

    PrintWide(TEXT("Connecting to Windows CE..."));
    // Any success code counts as connected, not only S_OK.
    const HRESULT status = CeRapiInit();
    if (status < 0) {
        PrintWide(TEXT("Failed\n"));
        if (reportPath == nullptr) return 0;
        (void)WriteReportFile(reportPath, false);
        return EXIT_NOT_CONNECTED;
    }
    PrintWide(TEXT("Success\n\n\n"));

    WalkDeviceDirectory(DEVICE_ROOT);

    // Closed before the hand-over, so the follow-on installer has the device
    // to itself. The disconnect is also where the Windows build gives back
    // the DLL search that it narrowed to load RAPI.dll (device/windows/
    // rapi_loader.cpp): the follow-on program, started next on every path
    // that starts it, inherits the search the tool itself was started with.
    (void)CeRapiUninit();
    if (reportPath == nullptr) {
        LaunchFollowOnInstaller();
        return 0;
    }
    // Written before the start, so that the follow-on program can read it.
    const bool written = WriteReportFile(reportPath, true);
    FollowOnEnd end;
    LaunchFollowOnInstaller(&end);
    const int followOn = FollowOnStatus(end);
    if (!written) return EXIT_REPORT_NOT_WRITTEN;
    if (!IsCollectionComplete()) return EXIT_INCOMPLETE;
    return followOn;
}
