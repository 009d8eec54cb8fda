// A file's identity and attributes as the POSIX host gives them: the device as the volume
// serial number, the inode as the file index. GetFileInformationByHandle
// reports it so, and the interruption's handler, which may call lstat but not
// open a handle, compares by it; so do the share modes and the emulated
// device, which know files from fstat and fstatat.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "host/file_identity.h"

namespace host_posix {

// The attributes Windows would show for the entry. A link, and every kind of
// entry Windows has no plain file for (a device node, a FIFO, a socket), is a
// reparse point, as Windows' own Linux subsystem stores each of them; a
// regular file without a write permission bit is read-only, as Wine and
// Samba read it.
inline DWORD AttributesOfStat(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(info.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_NORMAL;
}

// Nothing of the device number is lost in the volume's 32 bits: Linux
// numbers a device in 32 bits (12 for the major, 20 for the minor), and
// st_dev carries no more.
inline HostFileIdentity IdentityOf(const struct stat& info) {
    const auto index = static_cast<std::uint64_t>(info.st_ino);
    return {static_cast<DWORD>(info.st_dev), static_cast<DWORD>(index >> 32), static_cast<DWORD>(index)};
}

}  // namespace host_posix
