// Share modes for the opens of this process. Windows refuses to open a file
// for writing while another handle holds it without sharing writes; POSIX
// keeps no such rule, so this layer keeps it for what the process itself holds
// open. The emulated device guards each file it reads as the tool asks of it,
// shared for reading only, and in folder mode every other file of its folder
// as well, so the tool's CreateFileW can never open a file of the device for
// writing, whatever path leads there: hard and symbolic links, bind mounts, a
// mods.d swapped for a link meanwhile. Files are known by their identity
// alone, as fstat and fstatat give it.
#pragma once

#include <vector>

#include "host/file_identity.h"

namespace host_posix {

// Told which of its files a writer was turned away from, and the path that
// CreateFileW was given.
using WriterTurnedAway = void (*)(const void* holder, const HostFileIdentity& file, const char* path);

// Keeps the files of these identities from writers until
// ReleaseAgainstWriters is given the same holder; turned_away is called with
// holder each time. False when there is no room to record them: the holder
// must not count on them being kept then.
bool GuardAgainstWriters(const void* holder, std::vector<HostFileIdentity> files,
                         WriterTurnedAway turned_away);
void ReleaseAgainstWriters(const void* holder);

// Whether the file of that identity is guarded. Only one holder tells of
// path, so that one line says why: the one that guarded it last, as the
// file being read is guarded after the whole folder it lies in.
bool TurnAwayWriter(const HostFileIdentity& file, const char* path);

}  // namespace host_posix
