"""Rows of the scenario table for every platform call failing at each place it is called.

The rest of the table already holds most of them (the connection, the root
listing, a device file that does not open, the first and a later read, a
missing mods.d, the refused names, a full disk, the follow-on program missing,
not executable, ending by a signal or with a status); these rows add the
places and reasons it lacks.
"""

from harness import Link, PerBuild, Scenario, connected_run, copied, directory_entry, file_entry, generated, report
from images import (FAILED, FREE, INIT_OK, UNINIT, close_line, folder, image, listed, open_line, opened, shown,
                    sized, text)

FAULT_MATRIX = []


def row(*args, **kwargs):
    FAULT_MATRIX.append(Scenario(*args, **kwargs))


# ---------------------------------------------------------------- a deep listing

# Twelve levels down a module tree, and as deep in a tree that holds none, a
# listing fails: the walk gives back every listing above it on the way out and
# goes on with the entries after it at every level.
DEPTH = 12


def deep_listing_row():
    def module_level(k):
        below = (folder(f"d{k + 1:02}", *module_level(k + 1)) if k < DEPTH
                 else folder("broken", text("x.cfg", "x"), fail="list"))
        last = text(f"after{k:02}.cfg", f"after {k}") if k < DEPTH else text("deep.cfg", "deep")
        return [below, last]

    def plain_level(k):
        if k < DEPTH:
            return [folder(f"e{k + 1:02}", *plain_level(k + 1))]
        return [folder("broken", text("y.cfg", "y"), fail="list"), text("note.txt", "not a module")]

    device = image(folder("mods.d", text("first.cfg", "1"), folder("d01", *module_level(1))),
                   folder("plain", folder("e01", *plain_level(1)), folder("MODS.D", text("last.cfg", "L"))))

    module_dirs = ["\\mods.d\\" + "".join(f"d{k:02}\\" for k in range(1, j + 1)) for j in range(DEPTH + 1)]
    plain_dirs = ["\\plain\\" + "".join(f"e{k:02}\\" for k in range(1, j + 1)) for j in range(DEPTH + 1)]
    deep_file = module_dirs[DEPTH] + "deep.cfg"
    after = [(module_dirs[k] + f"after{k:02}.cfg", len(f"after {k}")) for k in range(DEPTH - 1, 0, -1)]

    walk = ("\\mods.d\\first.cfg\n*** CeFindAllFiles failed. ***\n" + deep_file + "\n"
            + "".join(path + "\n" for path, _ in after)
            + "*** CeFindAllFiles failed. ***\n\\plain\\MODS.D\\last.cfg\n")

    trace = [INIT_OK, listed("\\*", 2), listed("\\mods.d\\*", 2), *opened("\\mods.d\\first.cfg", 1, 1)]
    trace += [listed(d + "*", 2) for d in module_dirs[1:]]
    trace += [listed(module_dirs[DEPTH] + "broken\\*", FAILED), *opened(deep_file, 2, 4), FREE]
    for handle, (path, size) in enumerate(after, start=3):
        trace += [*opened(path, handle, size), FREE]
    trace += [FREE]  # mods.d
    trace += [listed("\\plain\\*", 2)]
    trace += [listed(d + "*", 1) for d in plain_dirs[1:DEPTH]] + [listed(plain_dirs[DEPTH] + "*", 2)]
    trace += [listed(plain_dirs[DEPTH] + "broken\\*", FAILED)] + [FREE] * DEPTH
    trace += [listed("\\plain\\MODS.D\\*", 1), *opened("\\plain\\MODS.D\\last.cfg", len(after) + 3, 1), FREE,
              FREE, FREE, UNINIT]

    mods = {"first.cfg": b"1", "deep.cfg": b"deep", "last.cfg": b"L"}
    mods.update({path.rsplit("\\", 1)[1]: f"after {int(path[-6:-4])}".encode() for path, _ in after})
    expected = report(copied("\\mods.d\\", "first.cfg", b"1"),
                      directory_entry("listing-failed", module_dirs[DEPTH] + "broken\\"),
                      copied(module_dirs[DEPTH], "deep.cfg", b"deep"),
                      *[copied(path[:path.rindex("\\") + 1], path[path.rindex("\\") + 1:], size) for path, size in after],
                      directory_entry("listing-failed", plain_dirs[DEPTH] + "broken\\"),
                      copied("\\plain\\MODS.D\\", "last.cfg", b"L"))
    row("fault_deep_listing_fails_every_level_goes_on", device=device, stdout=connected_run(walk), mods=mods,
        trace=trace, report=expected)


deep_listing_row()

# ---------------------------------------------------------------- the host file does not open

# Something already in mods.d under the file's name that no file can replace
# ends its module directory: a folder (reached through a link, as mods.d holds
# files only), or a link into a folder that does not exist.
row("fault_host_file_blocked_by_a_folder",
    report=report(copied("\\one\\mods.d\\", "a.cfg", b"a"), file_entry("host-open-failed", "\\one\\mods.d\\", "folder.cfg"),
                  file_entry("not-tried", "\\one\\mods.d\\", "never.cfg"), copied("\\two\\mods.d\\", "b.cfg", b"b")),
    before={"folder.cfg": Link(".")},
    device=image(folder("one", folder("mods.d", text("a.cfg", "a"), text("folder.cfg", "f"), text("never.cfg", "n"))),
                 folder("two", folder("mods.d", text("b.cfg", "b")))),
    stdout=connected_run("\\one\\mods.d\\a.cfg\n\\one\\mods.d\\folder.cfg\n"
                         "Unable to open host/destination file mods.d\\folder.cfg\\two\\mods.d\\b.cfg\n"),
    mods={"a.cfg": b"a", "b.cfg": b"b", "folder.cfg": Link(".")},
    trace=[INIT_OK, listed("\\*", 2),
           listed("\\one\\*", 1), listed("\\one\\mods.d\\*", 3), *opened("\\one\\mods.d\\a.cfg", 1, 1),
           open_line("\\one\\mods.d\\folder.cfg", 2), close_line(2), FREE, FREE,
           listed("\\two\\*", 1), listed("\\two\\mods.d\\*", 1), *opened("\\two\\mods.d\\b.cfg", 3, 1),
           FREE, FREE, FREE, UNINIT])
# A link that leads nowhere is replaced like any other. Wine leaves a dangling
# link out of its listings, so the follow-on program could not be asked about
# it there.
row("fault_dangling_link_in_place_of_a_module_file_is_replaced", builds=("posix",),
    report=report(copied("\\mods.d\\", "dangling.cfg", b"d"), copied("\\mods.d\\", "next.cfg", b"n"),
                  copied("\\x\\mods.d\\", "b.cfg", b"b")),
    before={"dangling.cfg": Link("no-such-folder/dangling.cfg")},
    device=image(folder("mods.d", text("dangling.cfg", "d"), text("next.cfg", "n")),
                 folder("x", folder("mods.d", text("b.cfg", "b")))),
    stdout=connected_run("\\mods.d\\dangling.cfg\n\\mods.d\\next.cfg\n\\x\\mods.d\\b.cfg\n"),
    mods={"b.cfg": b"b", "dangling.cfg": b"d", "next.cfg": b"n"})

# A name of at most 259 units whose UTF-8 takes more than the 255 bytes a
# Linux file name may hold, in 2-, 3- and 4-byte characters; 255 bytes fit.
TOO_LONG_FOR_LINUX = ["\u00e9" * 128, "\u20ac" * 86, "\U0001f600" * 64]
FITS_LINUX = ["\u00e9" * 127 + "a", "\u20ac" * 85, "\U0001f600" * 63 + "abc"]


def _too_long_walk(stored_by_wine=()):
    out = []
    for i, name in enumerate(TOO_LONG_FOR_LINUX):
        out.append(f"\\mods.d\\r{i}\\{shown(name)}\n")
        if name in stored_by_wine:
            out.append(f"\\mods.d\\r{i}\\unreached.cfg\n")
        else:
            out.append(f"Unable to open host/destination file mods.d\\{shown(name)}")
    return "".join(out)


_fits_walk = "".join(f"\\mods.d\\fits\\{shown(name)}\n" for name in FITS_LINUX)
_fits_mods = {name: f"fits {i}".encode() for i, name in enumerate(FITS_LINUX)}


def _too_long_report(stored_by_wine=()):
    lines = []
    for i, name in enumerate(TOO_LONG_FOR_LINUX):
        if name in stored_by_wine:
            lines += [copied(f"\\mods.d\\r{i}\\", name, b"refused"), copied(f"\\mods.d\\r{i}\\", "unreached.cfg", b"u")]
        else:
            lines += [file_entry("host-open-failed", f"\\mods.d\\r{i}\\", name),
                      file_entry("not-tried", f"\\mods.d\\r{i}\\", "unreached.cfg")]
    return report(*lines, *[copied("\\mods.d\\fits\\", name, content) for name, content in _fits_mods.items()])


row("fault_host_name_too_long_for_the_file_system",
    report=PerBuild("as for the output", posix=_too_long_report(),
                    wine=_too_long_report(stored_by_wine=TOO_LONG_FOR_LINUX[1:2])),
    device=image(folder("mods.d", *[folder(f"r{i}", text(name, "refused"), text("unreached.cfg", "u"))
                                    for i, name in enumerate(TOO_LONG_FOR_LINUX)],
                        folder("fits", *[text(name, content.decode("utf-8")) for name, content in _fits_mods.items()]))),
    stdout=PerBuild("Linux holds 255 bytes of UTF-8 per name (Windows itself 255 UTF-16 units). Wine keeps its "
                    "files in that Linux file system and refuses the longer names, except that it cuts a name "
                    "of 3-byte characters down to 255 bytes and stores the file under that shorter name",
                    posix=connected_run(_too_long_walk() + _fits_walk),
                    wine=connected_run(_too_long_walk(stored_by_wine=TOO_LONG_FOR_LINUX[1:2]) + _fits_walk)),
    mods=PerBuild("as for the output: on Wine the cut name is the 255-byte one, overwritten by its own file later",
                  posix=_fits_mods, wine={**_fits_mods, "unreached.cfg": b"u"}))

# ---------------------------------------------------------------- the disk is full

# Each module file meets a limit on the size of a file, as a full disk would
# stop it: an empty one, one whose read fails before anything is written, one
# that crosses the limit and one that reaches it exactly.
LIMIT = 8192
row("fault_file_size_limit_for_empty_failing_crossing_and_exact_files", file_size_limit=LIMIT,
    report=report(copied("\\mods.d\\", "empty.cfg", 0), file_entry("read-failed", "\\mods.d\\", "unread.cfg"),
                  file_entry("write-failed", "\\mods.d\\", "data.cfg", LIMIT),
                  copied("\\mods.d\\", "exact.cfg", LIMIT), copied("\\mods.d\\", "next.cfg", b"next")),
    before={"data.cfg": b"an older whole copy"},
    device=image(folder("mods.d", text("empty.cfg", ""), sized("unread.cfg", 10, fail="read"),
                        sized("data.cfg", LIMIT + 1), sized("exact.cfg", LIMIT), text("next.cfg", "next"))),
    stdout=connected_run("\\mods.d\\empty.cfg\n\\mods.d\\unread.cfg\nError !!! Reading Windows CE file"
                         "\\mods.d\\data.cfg\nError !!! Writing hostfile\\mods.d\\exact.cfg\n\\mods.d\\next.cfg\n"),
    mods={"empty.cfg": b"", "exact.cfg": generated(LIMIT), "next.cfg": b"next"})
