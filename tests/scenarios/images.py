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
