// Share modes for the opens of this process. Windows refuses to open a file
// for writing while another handle holds it without sharing writes; POSIX
// keeps no such rule, so this layer keeps it for what the process itself holds
// open. The emulated device holds each file it reads as the tool asks of it,
// shared for reading only, and in folder mode guards every other file of its
// folder as well, so the tool's CreateFileW can never open a file of the
// device for writing, whatever path leads there: hard and symbolic links,
// bind mounts, a mods.d swapped for a link meanwhile.
#pragma once

#include "host/file_identity.h"

namespace host_posix {

// Told the path that CreateFileW was given, when a writer is turned away.
using WriterTurnedAway = void (*)(const void* holder, const char* path);

// Holds the file open at fd against writers until ReleaseAgainstWriters is
// given the same holder; turned_away is called with holder each time.
// False when there is no room to record it: the holder must not use the file
// then.
bool HoldAgainstWriters(int fd, const void* holder, WriterTurnedAway turned_away);
void ReleaseAgainstWriters(const void* holder);

// A holder that keeps a whole set of files from writers, such as every file
// of the device folder, answers for each writer itself: the guard says
// whether the file of that identity is one of them, and tells of path if so.
using WriterGuard = bool (*)(const void* holder, const HostFileIdentity& file, const char* path);

// Keeps the guard's files from writers until ReleaseAgainstWriters is given
// the same holder. False when there is no room to record it.
bool GuardAgainstWriters(const void* holder, WriterGuard guard);

// Whether the file of that identity is held or guarded; only the first
// holder or guard that keeps it tells of path, so that one line says why.
bool TurnAwayWriter(const HostFileIdentity& file, const char* path);

}  // namespace host_posix
