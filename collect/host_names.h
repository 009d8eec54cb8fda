// The names under which the transfer may create a file in the host folder.
// The device chooses a name; the host must not read it as a device, another
// folder or another file.
#pragma once

#include "host/host.h"

// Whether every Windows from XP to 10 would store a file of exactly this name
// directly in the host folder, and every host alike. Other names would land
// elsewhere, under another name, or on a device such as NUL or COM1, or hold
// a UTF-16 surrogate that is not half of a pair, so the transfer refuses
// them.
bool IsStorableHostName(const WCHAR* name);

// Whether a search for name found an entry that it reached only through that
// entry's short (8.3) name: another file, which the transfer would empty.
// found is nullptr when the search found nothing.
bool IsOnlyTheShortNameOf(const WIN32_FIND_DATAW* found, const WCHAR* name);

// Whether hostPath, which ends in name, reaches an existing host file only
// through its short name.
bool ReachesAnotherFileByShortName(const WCHAR* hostPath, const WCHAR* name);

// Whether two texts are one name as the host folds letter case, beyond ASCII
// too: "é.cfg" is the file that "É.cfg" names. Of any length; a text that
// cannot be mapped counts as another name.
bool SameTextAsHostFolds(const WCHAR* first, const WCHAR* second);
