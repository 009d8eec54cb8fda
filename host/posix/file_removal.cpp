#include "host/file_removal.h"

// POSIX frees the name at once, whoever holds the file open.
BOOL RemoveHostFileName(const WCHAR* path) {
    return DeleteFileW(path);
}
