#include "run/run_options.h"

#include <string>

#include "collect/report.h"

#ifndef MODCOLLECT_VERSION
#error "MODCOLLECT_VERSION must give the tool's version"
#endif

namespace {

enum Option {
    OPTION_REPORT,
    OPTION_CONNECT_TIMEOUT,
    OPTION_NO_FOLLOW_ON,
    OPTION_HELP,
    OPTION_VERSION,
    OPTION_COUNT,
};

struct OptionSpelling {
    const WCHAR* text;
    Option option;
    bool takesValue;
};

// Spelt exactly so: an installer that writes --Report has made a slip that
// should not pass for a run without a report.
const OptionSpelling OPTION_SPELLINGS[] = {
    {TEXT("--report"), OPTION_REPORT, true},
    {TEXT("--connect-timeout"), OPTION_CONNECT_TIMEOUT, true},
    {TEXT("--no-follow-on"), OPTION_NO_FOLLOW_ON, false},
    {TEXT("--help"), OPTION_HELP, false},
    {TEXT("-h"), OPTION_HELP, false},
    {TEXT("/?"), OPTION_HELP, false},
    {TEXT("--version"), OPTION_VERSION, false},
};

// A day: longer than any install waits for a device, and well within the
// milliseconds that a wait takes.
const DWORD MOST_CONNECT_SECONDS = 86400;
const DWORD MILLISECONDS_PER_SECOND = 1000;

const char USAGE_TEXT[] =
    "Usage: modcollect [--report FILE] [--connect-timeout SECONDS] [--no-follow-on]\n"
    "       modcollect --help | -h | /?\n"
    "       modcollect --version\n"
    "\n"
    "Copies the module files of the attached Windows CE device into mods.d of the\n"
    "working folder, then starts Trelvane.exe from there and waits for it to end.\n"
    "\n"
    "  --report FILE              write what arrived into FILE, before Trelvane.exe\n"
    "                             starts\n"
    "  --connect-timeout SECONDS  give up where no connection is made within\n"
    "                             SECONDS (0 to 86400); without it, wait for ever\n"
    "  --no-follow-on             do not start Trelvane.exe\n"
    "  --help, -h, /?             print this text\n"
    "  --version                  print the version\n"
    "\n"
    "With an option the exit status is 0 when every module arrived and Trelvane.exe,\n"
    "if started, ended with 0; 1 usage error, 2 not connected, 3 report not written,\n"
    "4 collection incomplete, 5 Trelvane.exe not started, 6 Trelvane.exe ended with\n"
    "another status. Without options it is always 0.\n";

// The rest of text after prefix, or nullptr where text does not begin with it.
const WCHAR* AfterPrefix(const WCHAR* text, const WCHAR* prefix) {
    for (; *prefix != 0; ++text, ++prefix)
        if (*text != *prefix) return nullptr;
    return text;
}

bool BeginsAsAnOption(const WCHAR* text) {
    return AfterPrefix(text, TEXT("--")) != nullptr;
}

// The spelling that argument gives, with its value after "=" in value, or
// nullptr for none. Only a "--" option takes its value so.
const OptionSpelling* SpellingOf(const WCHAR* argument, const WCHAR*& value) {
    for (const OptionSpelling& spelling : OPTION_SPELLINGS) {
        const WCHAR* rest = AfterPrefix(argument, spelling.text);
        if (rest == nullptr) continue;
        if (*rest == 0) {
            value = nullptr;
            return &spelling;
        }
        if (*rest == '=' && BeginsAsAnOption(spelling.text)) {
            value = rest + 1;
            return &spelling;
        }
    }
    return nullptr;
}

// Whole seconds in decimal digits alone, from 0 to the most.
bool ReadSeconds(const WCHAR* text, DWORD& milliseconds) {
    if (*text == 0) return false;
    DWORD seconds = 0;
    for (; *text != 0; ++text) {
        if (*text < '0' || *text > '9') return false;
        seconds = seconds * 10 + static_cast<DWORD>(*text - '0');
        if (seconds > MOST_CONNECT_SECONDS) return false;
    }
    milliseconds = seconds * MILLISECONDS_PER_SECOND;
    return true;
}

// The option's value taken into the options; false, said, where it cannot be.
bool TakeValue(Option option, const WCHAR* value, RunOptions& options) {
    if (option == OPTION_REPORT) {
        if (*value == 0) {
            PrintErrorLine("modcollect: --report was given an empty name: modcollect --report FILE");
            return false;
        }
        options.reportPath = value;
        return true;
    }
    if (!ReadSeconds(value, options.connectionMilliseconds)) {
        SayOnStandardError("--connect-timeout takes whole seconds from 0 to 86400, not \"", value, "\"");
        return false;
    }
    options.connectionTimed = true;
    return true;
}

const char REPORT_VALUE_MISSING[] =
    "modcollect: --report needs the report file's name after it: modcollect --report FILE";
const char SECONDS_MISSING[] =
    "modcollect: --connect-timeout needs the seconds after it: modcollect --connect-timeout SECONDS";

void SayValueMissing(Option option) {
    PrintErrorLine(option == OPTION_REPORT ? REPORT_VALUE_MISSING : SECONDS_MISSING);
}

void TakeFlag(Option option, RunOptions& options) {
    if (option == OPTION_NO_FOLLOW_ON) options.followOn = false;
    if (option == OPTION_HELP) options.helpAsked = true;
    if (option == OPTION_VERSION) options.versionAsked = true;
}

// The option at position, with its value after "=", or for one that takes a
// value, the next argument's, to which position then moves. False, said,
// where it cannot be taken.
bool TakeOption(const OptionSpelling& spelling, const WCHAR* value, int argc, HOST_ARGCHAR* argv[],
                int& position, RunOptions& options) {
    if (!spelling.takesValue) {
        if (value != nullptr) {
            SayOnStandardError("", argv[position], ": the option takes no value");
            return false;
        }
        TakeFlag(spelling.option, options);
        return true;
    }
    if (value == nullptr) {
        // What follows an option is its value unless it is an option
        // itself: "--report --no-follow-on" has left FILE out.
        if (position + 1 >= argc || BeginsAsAnOption(argv[position + 1])) {
            SayValueMissing(spelling.option);
            return false;
        }
        value = argv[++position];
    }
    return TakeValue(spelling.option, value, options);
}

}  // namespace

bool ReadRunOptions(int argc, HOST_ARGCHAR* argv[], RunOptions& options) {
    bool seen[OPTION_COUNT] = {};
    for (int position = 1; position < argc; ++position) {
        const WCHAR* argument = argv[position];
        const WCHAR* value = nullptr;
        const OptionSpelling* spelling = SpellingOf(argument, value);
        if (spelling == nullptr) {
            if (!BeginsAsAnOption(argument)) continue;
            SayOnStandardError("unknown option ", argument, "; modcollect --help lists the options");
            return false;
        }
        if (seen[spelling->option]) {
            // Which of two values was meant cannot be known.
            SayOnStandardError("", argument,
                               " repeats an option given before: each option may be given once");
            return false;
        }
        seen[spelling->option] = true;
        options.given = true;
        if (!TakeOption(*spelling, value, argc, argv, position, options)) return false;
    }
    return true;
}

void PrintUsage() {
    PrintNarrow(USAGE_TEXT);
}

void PrintVersion() {
    PrintNarrow("modcollect " MODCOLLECT_VERSION "\n");
}
