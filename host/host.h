// The one host header of the core: the Win32 subset that modcollect calls
// (host/win32.h), plus the console, which file a path leads to, how a file's
// name is removed, what an interruption leaves behind, the folder the
// modules go to and the wait that takes a window's messages.
#pragma once

#include "host/console.h"
#include "host/file_identity.h"
#include "host/file_removal.h"
#include "host/interruption.h"
#include "host/message_wait.h"
#include "host/module_folder.h"
#include "host/win32.h"
