// The one host header of the core: the Win32 subset that modcollect calls
// (host/win32.h), plus the console, which file a path leads to, how a file's
// name is removed, what an interruption leaves behind and the folder the
// modules go to.
#pragma once

#include "host/console.h"
#include "host/file_identity.h"
#include "host/file_removal.h"
#include "host/interruption.h"
#include "host/module_folder.h"
#include "host/win32.h"
