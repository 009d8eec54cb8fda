#include "run/run_sequence.h"

#include "collect/walk.h"
#include "device/rapi.h"

namespace {

const WCHAR DEVICE_ROOT[] = TEXT("\\");

}  // namespace

int RunSequence(int /*argc*/, HOST_ARGCHAR* /*argv*/[], HOST_ARGCHAR* /*envp*/[]) {
    PrintWide(TEXT("Connecting to Windows CE..."));
    // Any success code counts as connected, not only S_OK.
    const HRESULT status = CeRapiInit();
    if (status < 0) {
        PrintWide(TEXT("Failed\n"));
        return 0;
    }
    PrintWide(TEXT("Success\n\n\n"));

    WalkDeviceDirectory(DEVICE_ROOT);

    // Closed before the hand-over, so the follow-on installer has the device to itself.
    (void)CeRapiUninit();
    LaunchFollowOnInstaller();
    return 0;
}
