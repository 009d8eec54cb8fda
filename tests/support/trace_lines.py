"""The emulated device's trace, as the scripts write it (for the lines they
expect) and read it back: one line per call the tool makes of the device.

The device spells the same lines by the layouts of device/emulated/trace.h,
and the tests in process read them back through trace_lines.cpp beside this.
A script finds this module on its PYTHONPATH, which ctest gives every
script of the tests (tests/CMakeLists.txt): tests/support, and for the
Windows scripts tests/scenarios too. By hand:

    PYTHONPATH=tests/support python3 tests/scenarios/run.py ...
"""

import dataclasses

INIT = "CeRapiInit"
INIT_EX = "CeRapiInitEx"
# Not a call: the end of the attempt that CeRapiInitEx began, once its event is set.
ATTEMPT_ENDED = "AttemptEnded"
UNINIT = "CeRapiUninit"
FIND_ALL_FILES = "CeFindAllFiles"
FREE_BUFFER = "CeRapiFreeBuffer"
CREATE_FILE = "CeCreateFile"
READ_FILE = "CeReadFile"
CLOSE_HANDLE = "CeCloseHandle"

# The answers that are not a value.
FAILED = "failed"
NOT_CONNECTED = "not connected"
INVALID_HANDLE = "invalid handle"
INVALID_BUFFER = "invalid buffer"
# The answers of a call the device could not take as asked.
MISUSE = (INVALID_HANDLE, INVALID_BUFFER, NOT_CONNECTED)
# CeRapiUninit's, when it stopped an attempt that had not ended.
STOPPED = "stopped"

ANSWER_MARK = " -> "

# For each operation, whether its line shows a path (which may hold blanks)
# and how many values follow it.
_SHAPES = {INIT: (False, 0), UNINIT: (False, 0), FIND_ALL_FILES: (True, 1), FREE_BUFFER: (False, 0),
           CREATE_FILE: (True, 4), READ_FILE: (False, 2), CLOSE_HANDLE: (False, 1), INIT_EX: (False, 0),
           ATTEMPT_ENDED: (False, 0)}


def utf16_units(text):
    """The UTF-16 units of a str (lone surrogates included); a list of units stays as it is."""
    if not isinstance(text, str):
        return list(text)
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def escape(path):
    """A device path (a str, or a list of UTF-16 units) on one readable line:
    "%" as "%25", a unit below 0x20 as "%XX", a lone surrogate as "%uXXXX",
    everything else as itself."""
    units = utf16_units(path)
    out = []
    i = 0
    while i < len(units):
        unit = units[i]
        high, low = 0xD800 <= unit <= 0xDBFF, 0xDC00 <= unit <= 0xDFFF
        if high and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            out.append(chr(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)))
            i += 2
            continue
        if high or low:
            out.append("%%u%04X" % unit)
        elif unit == ord("%"):
            out.append("%25")
        elif unit < 0x20:
            out.append("%%%02X" % unit)
        else:
            out.append(chr(unit))
        i += 1
    return "".join(out)


def hex_value(value):
    return "0x%X" % value


def status(result):
    """The answer of CeRapiInit and CeRapiInitEx, or an attempt's result, negative or not."""
    return "0x%08X" % (result & 0xFFFFFFFF)


def handle(number):
    """The handle the device hands out as number (counted from 1)."""
    return f"h{number}"


def _line(operation, arguments, answer):
    line = " ".join([operation, *arguments])
    return line if answer is None else line + ANSWER_MARK + str(answer)


# The lines: each takes the call's arguments and its answer, None for a call
# that answers nothing. A handle is its number; an answer that is a number
# (a count, bytes delivered) may be given as one.

def init(result):
    return _line(INIT, [], status(result))


def init_ex(result=0):
    return _line(INIT_EX, [], status(result))


def attempt_ended(result):
    """The attempt that CeRapiInitEx began has ended with result (its hrRapiInit)."""
    return _line(ATTEMPT_ENDED, [], status(result))


def uninit(answer=None):
    return _line(UNINIT, [], answer)


def find_all_files(pattern, flags, answer):
    return _line(FIND_ALL_FILES, [escape(pattern), hex_value(flags)], answer)


def free_buffer(answer=None):
    return _line(FREE_BUFFER, [], answer)


def create_file(path, access, sharing, disposition, attributes, answer):
    """answer: the number of the handle handed out, or FAILED and the like."""
    return _line(CREATE_FILE, [escape(path), *map(hex_value, (access, sharing, disposition, attributes))],
                 handle(answer) if isinstance(answer, int) else answer)


def read_file(number, request, answer):
    return _line(READ_FILE, [handle(number), str(request)], answer)


def close_handle(number, answer=None):
    return _line(CLOSE_HANDLE, [handle(number)], answer)


# ---------------------------------------------------------------- reading

@dataclasses.dataclass
class Call:
    operation: str
    path: str = None          # a listing's pattern or an opened path, as escape() spells it
    arguments: tuple = ()     # the other arguments as numbers: flags; access, sharing, disposition,
                              # attributes; handle and request; handle
    answer: object = None     # a number (the status, a count, a handle's number), FAILED and the
                              # like, or None for a call that answered nothing


class Malformed(ValueError):
    pass


def _number(text):
    try:
        if text.startswith("0x"):
            return int(text[2:], 16)
        if text.startswith("h"):
            return int(text[1:])
        return int(text)
    except ValueError:
        raise Malformed(f"not a value: {text!r}") from None


def parse(line):
    """The Call a trace line records; Malformed when it records none of the device's."""
    operation = line.split(" ", 1)[0]
    if operation not in _SHAPES:
        raise Malformed(f"not a call of the device: {line!r}")
    has_path, values = _SHAPES[operation]
    rest, answer = line[len(operation):], None
    # No answer holds the mark, so the last one ends the arguments, whatever a path holds.
    arguments, mark, answered = rest.rpartition(ANSWER_MARK)
    if mark:
        rest = arguments
        answer = answered if answered in (FAILED, STOPPED) + MISUSE else _number(answered)
    if rest and not rest.startswith(" "):
        raise Malformed(f"not a call of the device: {line!r}")
    words = rest[1:].split(" ") if rest else []
    path = None
    if has_path:
        if len(words) < values + 1:
            raise Malformed(f"too few arguments: {line!r}")
        path, words = " ".join(words[:len(words) - values]), words[len(words) - values:]
    if len(words) != values:
        raise Malformed(f"{len(words)} arguments, not {values}: {line!r}")
    return Call(operation, path, tuple(_number(word) for word in words), answer)


def lines_of(data, errors="strict"):
    """The lines of a trace's bytes, each ended by LF; Malformed when the last is not."""
    lines = data.decode("utf-8", errors).split("\n")
    if lines[-1] != "":
        raise Malformed("the trace does not end with a line break")
    return lines[:-1]


def read_trace(trace_file, errors="strict"):
    with open(trace_file, "rb") as f:
        return lines_of(f.read(), errors)
