#include <time.h>

#include <cerrno>

#include "host/posix/eintr.h"
#include "host/posix/handles.h"

namespace {

thread_local DWORD last_error = 0;

}  // namespace

namespace host_posix {

DWORD ErrorOfOpen(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        // A folder of the path that is no folder, or a path longer than any
        // there can be: as Windows says of a folder that is not there.
        case ENOTDIR:
        case ENAMETOOLONG:
            return ERROR_PATH_NOT_FOUND;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace host_posix

DWORD GetLastError(void) {
    return last_error;
}

void SetLastError(DWORD dwErrCode) {
    last_error = dwErrCode;
}

void Sleep(DWORD dwMilliseconds) {
    timespec left = {static_cast<time_t>(dwMilliseconds / 1000),
                     static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // Each interrupted sleep leaves in left what is still to wait.
    (void)host_posix::RetryOnEintr([&] { return nanosleep(&left, &left); });
}
