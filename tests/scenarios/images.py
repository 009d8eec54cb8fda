"""Helpers that build device images and the trace lines they give."""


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
            data = part.encode("utf-16-le")
            out.extend(int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2))
    return out


OPEN_ARGS = "0x80000000 0x1 0x3 0x80"


def opened(path, handle, size, chunk=4096):
    """The trace of one whole transfer: open, reads until 0 bytes, close."""
    lines = [f"CeCreateFile {path} {OPEN_ARGS} -> h{handle}"]
    left = size
    while True:
        got = min(left, chunk, 4096)
        lines.append(f"CeReadFile h{handle} 4096 -> {got}")
        left -= got
        if got == 0:
            break
    return lines + [f"CeCloseHandle h{handle}"]


def listed(pattern, count):
    return f"CeFindAllFiles {pattern} 0x81 -> {count}"


INIT_OK = "CeRapiInit -> 0x00000000"
FREE = "CeRapiFreeBuffer"
UNINIT = "CeRapiUninit"


def shown(name):
    """How the console shows a name (a str, or a list of UTF-16 units): one "?"
    for each unit above 0xFF."""
    if isinstance(name, list):
        return "".join(chr(unit) if unit < 0x100 else "?" for unit in name)
    return "".join(char if ord(char) < 0x100 else "?" * (2 if ord(char) > 0xFFFF else 1) for char in name)


def refused_and_storable(table):
    """A device for a table of (refused names, their storable look-alikes):
    mods.d holds each refused name in a folder of its own, ahead of a file that
    is then never reached and followed by a file of mods.d itself that is still
    copied, and a folder of every look-alike. Gives the image, the walk's output
    between the run's fixed messages, and mods.d afterwards."""
    refused = [name for names, _ in table for name in names]
    storable = [name for _, lookalikes in table for name in lookalikes]
    device = image(folder("mods.d",
                          *[entry for i, name in enumerate(refused)
                            for entry in (folder(f"r{i:02}", text(name, "refused"), text("unreached.cfg", "u")),
                                          text(f"after{i:02}.cfg", f"after {i}"))],
                          folder("storable", *[text(name, name) for name in storable])))
    walk = ("".join(f"\\mods.d\\r{i:02}\\{shown(name)}\nUnable to open host/destination file "
                    f"mods.d\\{shown(name)}\\mods.d\\after{i:02}.cfg\n"
                    for i, name in enumerate(refused))
            + "".join(f"\\mods.d\\storable\\{shown(name)}\n" for name in storable))
    mods = {f"after{i:02}.cfg": f"after {i}".encode() for i in range(len(refused))}
    return device, walk, {**mods, **{name: name.encode() for name in storable}}
