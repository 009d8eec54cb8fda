// The host file being written, as one record: where it is, which file it is
// and the handle it is written through. The transfer opens, keeps and removes
// a module's (collect/host_file.h), the report writes its temporary file as
// one, and an interruption removes the one named to it (host/interruption.h).
#pragma once

#include "host/file_identity.h"

struct HostFile {
    // The caller's text, which outlives the record.
    const WCHAR* path = nullptr;
    // Known once the file has opened: a removal takes the path only while it
    // still leads to this file.
    HostFileIdentity identity;
    HANDLE handle = INVALID_HANDLE_VALUE;
};
