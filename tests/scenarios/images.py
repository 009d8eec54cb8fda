"""Helpers that build device images and the trace lines they give."""

import trace_lines


def image(*entries, **extra):
    return {"entries": list(entries), **extra}


def folder(name, *entries, **extra):
    return {"name": name, "entries": list(entries), **extra}


def text(name, content, **extra):
    return {"name": name, "text": content, **extra}


def sized(name, size, **extra):
    return {"name": name, "size": size, **extra}


def units(*parts):
    """A name as UTF-16 units, for names a JSON string cannot carry: ints stay, strs are spelled out."""
    out = []
    for part in parts:
        if isinstance(part, int):
            out.append(part)
        else:
            out.extend(trace_lines.utf16_units(part))
    return out


# What the tool asks of the device: a listing's flags (attributes and name),
# an open's access, sharing, disposition and attributes (a read of an existing
# file, others may read it too), and a read's request.
LIST_FLAGS = 0x81
OPEN_ARGS = (0x80000000, 0x1, 0x3, 0x80)
REQUEST = 4096


def open_line(path, answer):
    """The open of a device file: answer the handle's number, or trace_lines.FAILED."""
    return trace_lines.create_file(path, *OPEN_ARGS, answer)


def read_line(handle, answer):
    return trace_lines.read_file(handle, REQUEST, answer)


def close_line(handle):
    return trace_lines.close_handle(handle)


def opened(path, handle, size, chunk=REQUEST):
    """The trace of one whole transfer: open, reads until 0 bytes, close."""
    lines = [open_line(path, handle)]
    left = size
    while True:
        got = min(left, chunk, REQUEST)
        lines.append(read_line(handle, got))
        left -= got
        if got == 0:
            break
    return lines + [close_line(handle)]


def listed(pattern, count):
    """A listing: count its entries, or trace_lines.FAILED."""
    return trace_lines.find_all_files(pattern, LIST_FLAGS, count)


def init_line(result):
    return trace_lines.init(result)


INIT_OK = init_line(0)
INIT_FAILED = init_line(0x80004005)   # E_FAIL: no device
FREE = trace_lines.free_buffer()
UNINIT = trace_lines.uninit()
FAILED = trace_lines.FAILED


def shown(name):
    """How the console shows a name (a str, or a list of UTF-16 units): one "?"
    for each unit above 0xFF."""
    if isinstance(name, list):
        return "".join(chr(unit) if unit < 0x100 else "?" for unit in name)
    return "".join(char if ord(char) < 0x100 else "?" * (2 if ord(char) > 0xFFFF else 1) for char in name)


def refused_and_storable(table):
    """A device for a table of (refused names, their storable look-alikes):
    mods.d holds each refused name in a folder of its own, followed there by a
    file and a subdirectory, which must both still be copied, and then by a
    file of mods.d itself; and a folder of every look-alike. Gives the image,
    the walk's output between the run's fixed messages, and mods.d afterwards."""
    refused = [name for names, _ in table for name in names]
    storable = [name for _, lookalikes in table for name in lookalikes]
    device = image(folder("mods.d",
                          *[entry for i, name in enumerate(refused)
                            for entry in (folder(f"r{i:02}", text(name, "refused"), text(f"next{i:02}.cfg", f"next {i}"),
                                                 folder("sub", text(f"below{i:02}.cfg", f"below {i}"))),
                                          text(f"after{i:02}.cfg", f"after {i}"))],
                          folder("storable", *[text(name, name) for name in storable])))
    walk = ("".join(f"\\mods.d\\r{i:02}\\{shown(name)}\nUnable to open host/destination file "
                    f"mods.d\\{shown(name)}\\mods.d\\r{i:02}\\next{i:02}.cfg\n"
                    f"\\mods.d\\r{i:02}\\sub\\below{i:02}.cfg\n\\mods.d\\after{i:02}.cfg\n"
                    for i, name in enumerate(refused))
            + "".join(f"\\mods.d\\storable\\{shown(name)}\n" for name in storable))
    mods = {f"{kind}{i:02}.cfg": f"{kind} {i}".encode() for i in range(len(refused))
            for kind in ("next", "below", "after")}
    return device, walk, {**mods, **{name: name.encode() for name in storable}}
