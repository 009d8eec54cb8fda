"""The scenario table: every run of modcollect that the end-to-end tests make,
with its one expectation. Device images are built with the helpers of images.py."""

import json
import os
import re
import shutil
import signal
import stat

from harness import (ABSENT, CONNECTING, ENDING_SIGNALS, FAILED_CONNECTION, NO_DEVICE, Fifo, HardLink,
                     LaidOut, Link, PerBuild, Scenario, StartsWith, connected_run, copied, crlf, directory_entry,
                     file_entry, generated, report)
from fault_matrix import FAULT_MATRIX
from images import (FAILED, FREE, INIT_FAILED, INIT_OK, REQUEST, UNINIT, close_line, folder, image, init_line,
                    listed, open_line, opened, read_line, refused_and_storable, sized, text, units)
import trace_lines  # on the path that images.py sets

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_DEVICE = os.path.join(HERE, "..", "..", "examples", "sample-device")


SCENARIOS = []


def scenario(*args, **kwargs):
    SCENARIOS.append(Scenario(*args, **kwargs))


# ---------------------------------------------------------------- the run sequence

scenario("no_device_attached", device=NO_DEVICE, stdout=FAILED_CONNECTION,
         trace=[INIT_FAILED])
scenario("connection_refused", device={"connect": -2147023174},
         stdout=FAILED_CONNECTION, trace=[init_line(-2147023174)])
scenario("malformed_image_is_no_device", device={"entries": [{"name": "a"}]}, stdout=FAILED_CONNECTION,
         trace=[INIT_FAILED], stderr_has="modcollect device:")
scenario("missing_device_folder_is_no_device", device=os.path.join(HERE, "no-such-folder"),
         stdout=FAILED_CONNECTION, stderr_has="modcollect device:")
scenario("success_code_other_than_zero_connects", report=report(),
         device={"connect": 1},
         stdout=connected_run(), trace=[init_line(1), listed("\\*", 0), UNINIT])
scenario("empty_device_still_hands_over", report=report(),
         device={}, stdout=connected_run(),
         trace=[INIT_OK, listed("\\*", 0), UNINIT])
scenario("root_listing_fails", report=report(directory_entry("listing-failed", "\\")),
         device={"fail": "list", "entries": [folder("mods.d", text("a.cfg", "a"))]},
         stdout=connected_run("*** CeFindAllFiles failed. ***\n"),
         trace=[INIT_OK, listed("\\*", FAILED), UNINIT])
# What is no option, and does not begin with "--", changes nothing.
scenario("arguments_are_ignored", report=report(copied("\\mods.d\\", "a.cfg", b"a")),
         args=["-v", "mods.d", "/help", "-", "-report", "-H"],
         device=image(folder("mods.d", text("a.cfg", "a"))),
         stdout=connected_run("\\mods.d\\a.cfg\n"), mods={"a.cfg": b"a"})
scenario("follow_on_missing", report=report(),
         follow_on="none", device={}, stdout=connected_run(started=False))
scenario("follow_on_only_on_search_path_is_not_started", report=report(),
         follow_on="path-only", device={},
         stdout=connected_run(started=False))
scenario("follow_on_not_a_program", report=report(),
         follow_on="not-a-program", device={},
         stdout=connected_run(started=False))
scenario("follow_on_not_executable", report=report(),
         follow_on="not-executable", device={},
         stdout=connected_run(started=False), builds=("posix",))
scenario("follow_on_is_waited_for", report=report(copied("\\mods.d\\", "a.cfg", b"a")),
         probe_env={"MODCOLLECT_PROBE_DELAY_MS": "700"},
         device=image(folder("mods.d", text("a.cfg", "a"))),
         stdout=connected_run("\\mods.d\\a.cfg\n"), mods={"a.cfg": b"a"})
# A parent that ignores SIGCHLD has the system reap the tool's children: the
# wait for the follow-on program then ends in ECHILD, once it has ended.
scenario("follow_on_is_waited_for_when_the_parent_ignores_sigchld", report_exit=6,
         report_stderr="modcollect: Trelvane.exe ended; its exit status could not be read",
         builds=("posix",), ignored_by_parent=("CHLD",),
         probe_env={"MODCOLLECT_PROBE_DELAY_MS": "300"}, device=image(folder("mods.d", text("a.cfg", "a"))),
         stdout=connected_run("\\mods.d\\a.cfg\n"), mods={"a.cfg": b"a"},
         report=report(copied("\\mods.d\\", "a.cfg", b"a")))
scenario("follow_on_exit_status_changes_nothing", report=report(),
         probe_env={"MODCOLLECT_PROBE_EXIT": "7"}, device={},
         stdout=connected_run())
scenario("follow_on_killed_by_signal_changes_nothing", report_stderr="modcollect: Trelvane.exe ended with exit status 137",
         probe_env={"MODCOLLECT_PROBE_SIGNAL": "9"},
         device={}, stdout=connected_run(), builds=("posix",),
         report=report())

# ---------------------------------------------------------------- the walk

TREE = image(
    text("root.cfg", "root"),
    folder("Storage",
           folder("x", text("old.mods.d", "not a module")),
           folder("mods.d",
                  text("a.cfg", "A"),
                  folder("sub", text("b.cfg", "BB")),
                  text("c.cfg", "CCC"))),
    folder("Windows", text("boot.ini", "boot")),
)
scenario("walk_depth_first_in_listing_order",
         device=TREE,
         stdout=connected_run("\\Storage\\mods.d\\a.cfg\n\\Storage\\mods.d\\sub\\b.cfg\n"
                              "\\Storage\\mods.d\\c.cfg\n"),
         mods={"a.cfg": b"A", "b.cfg": b"BB", "c.cfg": b"CCC"},
         trace=[INIT_OK, listed("\\*", 3), listed("\\Storage\\*", 2), listed("\\Storage\\x\\*", 1), FREE,
                listed("\\Storage\\mods.d\\*", 3), *opened("\\Storage\\mods.d\\a.cfg", 1, 1),
                listed("\\Storage\\mods.d\\sub\\*", 1), *opened("\\Storage\\mods.d\\sub\\b.cfg", 2, 2), FREE,
                *opened("\\Storage\\mods.d\\c.cfg", 3, 3), FREE, FREE,
                listed("\\Windows\\*", 1), FREE, FREE, UNINIT],
         report=report(copied("\\Storage\\mods.d\\", "a.cfg", b"A"),
                       copied("\\Storage\\mods.d\\sub\\", "b.cfg", b"BB"),
                       copied("\\Storage\\mods.d\\", "c.cfg", b"CCC")))

scenario("no_module_directories_prints_nothing", report=report(),
         device=image(text("mods.d", "root file"), text("x.MODS.D.cfg", "root file"),
                      folder("Storage", folder("x", text("old.mods.d", "n")), folder("empty"))),
         stdout=connected_run(),
         trace=[INIT_OK, listed("\\*", 3), listed("\\Storage\\*", 2), listed("\\Storage\\x\\*", 1), FREE,
                listed("\\Storage\\empty\\*", 0), FREE, FREE, UNINIT])

MODULE_FORMS = [
    # (directory name, is a module directory, how the console shows it)
    ("mods.d", True, "mods.d"),
    ("MODS.D", True, "MODS.D"),
    ("Mods.D", True, "Mods.D"),
    ("mods.dat", True, "mods.dat"),
    ("oldmods.d", True, "oldmods.d"),
    ("MODS.DIR", True, "MODS.DIR"),
    ("\u014dods.d", True, "?ods.d"),       # 0x014D narrows to M
    ("mods\u022ed", True, "mods?d"),       # 0x022E narrows to a dot
    ("mods_d", False, None),
    ("mods", False, None),
    ("mod.sd", False, None),
    ("MODS.", False, None),
    ("m\u00d6ds.d", False, None),          # 0xD6 matches no byte of the marker
    ("mods\u00b7d", False, None),
]
scenario("module_directory_forms", report=report(*[copied(f"\\Storage\\{name}\\", f"f{i}.cfg", name.encode())
                          for i, (name, module, _) in enumerate(MODULE_FORMS) if module]),
         device=image(folder("Storage", *[folder(name, text(f"f{i}.cfg", name)) for i, (name, _, _) in
                                          enumerate(MODULE_FORMS)])),
         stdout=connected_run("".join(f"\\Storage\\{shown}\\f{i}.cfg\n"
                                      for i, (_, module, shown) in enumerate(MODULE_FORMS) if module)),
         mods={f"f{i}.cfg": name.encode() for i, (name, module, _) in enumerate(MODULE_FORMS) if module})

scenario("zero_low_byte_unit_hides_a_later_marker",
         device=image(folder(units(0x0100), folder("mods.d", text("hidden.cfg", "h"))),
                      folder("mods.d", folder(units(0x0100), text("seen.cfg", "s")))),
         stdout=connected_run("\\mods.d\\?\\seen.cfg\n"), mods={"seen.cfg": b"s"},
         report=report(copied(units("\\mods.d\\", 0x0100, "\\"), "seen.cfg", b"s")))

scenario("same_name_in_two_module_directories_last_wins",
         device=image(folder("a", folder("mods.d", text("same.cfg", "first"))),
                      folder("b", folder("mods.d", text("same.cfg", "second")))),
         stdout=connected_run("\\a\\mods.d\\same.cfg\n\\b\\mods.d\\same.cfg\n"),
         mods={"same.cfg": b"second"},
         report=report(copied("\\a\\mods.d\\", "same.cfg", b"first"), copied("\\b\\mods.d\\", "same.cfg", b"second")))

scenario("subdirectory_listing_fails_siblings_go_on",
         device=image(folder("mods.d", folder("broken", text("x.cfg", "x"), fail="list"), text("after.cfg", "y")),
                      folder("Storage", folder("mods.d", text("z.cfg", "z")))),
         stdout=connected_run("*** CeFindAllFiles failed. ***\n\\mods.d\\after.cfg\n\\Storage\\mods.d\\z.cfg\n"),
         mods={"after.cfg": b"y", "z.cfg": b"z"},
         report=report(directory_entry("listing-failed", "\\mods.d\\broken\\"),
                       copied("\\mods.d\\", "after.cfg", b"y"),
                       copied("\\Storage\\mods.d\\", "z.cfg", b"z")))

scenario("device_file_that_does_not_open_ends_its_directory",
         device=image(folder("mods.d",
                             folder("first", text("a.cfg", "a", fail="open"), text("b.cfg", "b"),
                                    folder("sub", text("c.cfg", "c"))),
                             folder("second", text("d.cfg", "d")))),
         stdout=connected_run("\\mods.d\\first\\a.cfg\nUnable to open Windows CE file"
                              "\\mods.d\\second\\d.cfg\n"),
         mods={"d.cfg": b"d"},
         trace=[INIT_OK, listed("\\*", 1), listed("\\mods.d\\*", 2), listed("\\mods.d\\first\\*", 3),
                open_line("\\mods.d\\first\\a.cfg", FAILED), FREE,
                listed("\\mods.d\\second\\*", 1), *opened("\\mods.d\\second\\d.cfg", 1, 1), FREE, FREE, FREE,
                UNINIT],
         report=report(file_entry("device-open-failed", "\\mods.d\\first\\", "a.cfg"),
                       file_entry("not-tried", "\\mods.d\\first\\", "b.cfg"),
                       directory_entry("not-walked", "\\mods.d\\first\\sub\\"),
                       copied("\\mods.d\\second\\", "d.cfg", b"d")))

scenario("hidden_system_and_read_only_files_are_copied",
         device=image(folder("mods.d", text("hidden.cfg", "h", attributes=0x2), text("system.cfg", "s", attributes=0x4),
                             text("readonly.cfg", "r", attributes=0x1), text("all.cfg", "a", attributes=0x27))),
         stdout=connected_run("\\mods.d\\hidden.cfg\n\\mods.d\\system.cfg\n\\mods.d\\readonly.cfg\n"
                              "\\mods.d\\all.cfg\n"),
         mods={"hidden.cfg": b"h", "system.cfg": b"s", "readonly.cfg": b"r", "all.cfg": b"a"},
         report=report(*[copied("\\mods.d\\", f"{kind}.cfg", 1) for kind in ("hidden", "system", "readonly", "all")]))

scenario("dot_names_are_ordinary_children", report=report(copied("\\..\\mods.d\\", "a.cfg", b"a")),
         device=image(folder("..", folder("mods.d", text("a.cfg", "a"))), folder(".", text("b.cfg", "b"))),
         stdout=connected_run("\\..\\mods.d\\a.cfg\n"), mods={"a.cfg": b"a"})

# Paths at the limit of 259 units: a directory path of 202 units, below it a
# subdirectory whose listing pattern takes exactly 259 units (walked), one
# whose pattern would take 260 and one whose own path would (each reported,
# their siblings still walked).
LONG = "mods.d" + "p" * 194
FITS = "q" * 55
TOO_LONG = "r" * 56
NO_ROOM = "s" * 57
scenario("paths_at_the_length_limit",
         device=image(folder(LONG,
                             folder(FITS, text("z", "259"), text("zz", "260"), text("zzz", "never")),
                             folder(TOO_LONG, text("unseen.cfg", "u")),
                             folder(NO_ROOM, text("unseen.cfg", "u")),
                             text("after.cfg", "after"))),
         stdout=connected_run(f"\\{LONG}\\{FITS}\\z\n\\{LONG}\\{FITS}\\zz\nUnable to open Windows CE file"
                              f"*** Path too long: \\{LONG}\\{TOO_LONG}\\\n"
                              f"*** Path too long: \\{LONG}\\{NO_ROOM}\\\n\\{LONG}\\after.cfg\n"),
         mods={"z": b"259", "after.cfg": b"after"},
         trace=[INIT_OK, listed("\\*", 1), listed(f"\\{LONG}\\*", 4), listed(f"\\{LONG}\\{FITS}\\*", 3),
                *opened(f"\\{LONG}\\{FITS}\\z", 1, 3), FREE, *opened(f"\\{LONG}\\after.cfg", 2, 5), FREE, FREE,
                UNINIT],
         report=report(copied(f"\\{LONG}\\{FITS}\\", "z", b"259"),
                       file_entry("device-open-failed", f"\\{LONG}\\{FITS}\\", "zz"),
                       file_entry("not-tried", f"\\{LONG}\\{FITS}\\", "zzz"),
                       directory_entry("path-too-long", f"\\{LONG}\\{TOO_LONG}\\"),
                       directory_entry("path-too-long", f"\\{LONG}\\{NO_ROOM}\\"),
                       copied(f"\\{LONG}\\", "after.cfg", b"after")))

# Listing records whose names fill all 260 units with no terminating zero: the
# walk reads nothing past a record and takes each name as the 260 units it
# holds, too long for any path. A directory is then one whose path is too
# long, a file of a module directory one that does not open; each is followed
# by a record whose attributes a read past its end would have met.
UNTERMINATED_DIR = "full-" + "d" * 255
UNTERMINATED_FILE = "full-" + "f" * 251 + ".cfg"
scenario("listed_names_without_their_terminating_zero",
         device=image(folder("mods.d",
                             text("a.cfg", "a"),
                             folder(UNTERMINATED_DIR, text("x.cfg", "x"), unterminated=True),
                             text("b.cfg", "b"),
                             folder("sub", text(UNTERMINATED_FILE, "f", unterminated=True), text("never.cfg", "n")),
                             text("c.cfg", "c"))),
         stdout=connected_run(f"\\mods.d\\a.cfg\n*** Path too long: \\mods.d\\{UNTERMINATED_DIR}\\\n"
                              f"\\mods.d\\b.cfg\n\\mods.d\\sub\\{UNTERMINATED_FILE}\nUnable to open Windows CE file"
                              "\\mods.d\\c.cfg\n"),
         mods={"a.cfg": b"a", "b.cfg": b"b", "c.cfg": b"c"},
         trace=[INIT_OK, listed("\\*", 1), listed("\\mods.d\\*", 5), *opened("\\mods.d\\a.cfg", 1, 1),
                *opened("\\mods.d\\b.cfg", 2, 1), listed("\\mods.d\\sub\\*", 2), FREE,
                *opened("\\mods.d\\c.cfg", 3, 1), FREE, FREE, UNINIT],
         report=report(copied("\\mods.d\\", "a.cfg", b"a"),
                       directory_entry("path-too-long", f"\\mods.d\\{UNTERMINATED_DIR}\\"),
                       copied("\\mods.d\\", "b.cfg", b"b"),
                       file_entry("device-open-failed", "\\mods.d\\sub\\", UNTERMINATED_FILE),
                       file_entry("not-tried", "\\mods.d\\sub\\", "never.cfg"),
                       copied("\\mods.d\\", "c.cfg", b"c")))

scenario("host_name_at_the_length_limit",
         device=image(folder("mods.d", text("n" * 251, "fits"), text("o" * 252, "too long"), text("p", "never"))),
         stdout=connected_run("\\mods.d\\" + "n" * 251 + "\n\\mods.d\\" + "o" * 252 + "\nUnable to open Windows CE file"),
         mods={"n" * 251: b"fits"},
         report=report(copied("\\mods.d\\", "n" * 251, b"fits"),
                       file_entry("device-open-failed", "\\mods.d\\", "o" * 252),
                       file_entry("not-tried", "\\mods.d\\", "p")))

# Linux file systems take names of up to 255 bytes of UTF-8, Windows' up to
# 255 units: two names of 129 units (256 bytes) that agree in their first 255
# bytes are refused on both builds, never cut to one file. Windows would
# store both.
LONG_UTF8 = "\u00e9" * 127 + "x"
scenario("host_name_longer_than_linux_takes_is_refused_not_cut",
         device=image(folder("mods.d", text(LONG_UTF8 + "A", "first")),
                      folder("more", folder("mods.d", text(LONG_UTF8 + "B", "second")))),
         stdout=connected_run(f"\\mods.d\\{LONG_UTF8}A\nUnable to open host/destination file mods.d\\{LONG_UTF8}A"
                              f"\\more\\mods.d\\{LONG_UTF8}B\nUnable to open host/destination file "
                              f"mods.d\\{LONG_UTF8}B"),
         mods={},
         report=report(file_entry("host-open-failed", "\\mods.d\\", LONG_UTF8 + "A"),
                       file_entry("host-open-failed", "\\more\\mods.d\\", LONG_UTF8 + "B")))

# ---------------------------------------------------------------- the transfer

SIZES = [0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 7]
scenario("files_of_every_length_are_copied_whole",
         device=image(folder("mods.d", *[sized(f"s{n}.bin", n) for n in SIZES])),
         stdout=connected_run("".join(f"\\mods.d\\s{n}.bin\n" for n in SIZES)),
         mods={f"s{n}.bin": generated(n) for n in SIZES},
         trace=[INIT_OK, listed("\\*", 1), listed("\\mods.d\\*", len(SIZES)),
                *[line for i, n in enumerate(SIZES) for line in opened(f"\\mods.d\\s{n}.bin", i + 1, n)],
                FREE, FREE, UNINIT],
         report=report(*[copied("\\mods.d\\", f"s{n}.bin", n) for n in SIZES]))

scenario("short_reads_are_not_the_end",
         device=image(folder("mods.d", sized("short.bin", 5000, chunk=1000), sized("one.bin", 3, chunk=1))),
         stdout=connected_run("\\mods.d\\short.bin\n\\mods.d\\one.bin\n"),
         mods={"short.bin": generated(5000), "one.bin": generated(3)},
         trace=[INIT_OK, listed("\\*", 1), listed("\\mods.d\\*", 2), *opened("\\mods.d\\short.bin", 1, 5000, 1000),
                *opened("\\mods.d\\one.bin", 2, 3, 1), FREE, FREE, UNINIT],
         report=report(copied("\\mods.d\\", "short.bin", 5000), copied("\\mods.d\\", "one.bin", 3)))

scenario("existing_longer_host_file_is_overwritten", report=report(copied("\\mods.d\\", "a.cfg", b"short")),
         before={"a.cfg": b"x" * 10000, "other.txt": b"kept"},
         device=image(folder("mods.d", text("a.cfg", "short"))),
         stdout=connected_run("\\mods.d\\a.cfg\n"), mods={"a.cfg": b"short", "other.txt": b"kept"})

scenario("read_failing_at_once_leaves_no_file",
         before={"bad.cfg": b"from an earlier run"},
         device=image(folder("mods.d", sized("bad.cfg", 10, fail="read"), text("next.cfg", "next"))),
         stdout=connected_run("\\mods.d\\bad.cfg\nError !!! Reading Windows CE file\\mods.d\\next.cfg\n"),
         mods={"next.cfg": b"next"},
         trace=[INIT_OK, listed("\\*", 1), listed("\\mods.d\\*", 2),
                open_line("\\mods.d\\bad.cfg", 1), read_line(1, FAILED), close_line(1),
                *opened("\\mods.d\\next.cfg", 2, 4), FREE, FREE, UNINIT],
         report=report(file_entry("read-failed", "\\mods.d\\", "bad.cfg"), copied("\\mods.d\\", "next.cfg", b"next")))

scenario("read_failing_later_leaves_no_partial_file",
         device=image(folder("a", folder("mods.d", text("late.cfg", "an earlier copy"))),
                      folder("mods.d", sized("late.cfg", 10000, fail="read", after=2),
                             sized("last.cfg", 100, fail="read", after=1), text("next.cfg", "next"))),
         stdout=connected_run("\\a\\mods.d\\late.cfg\n\\mods.d\\late.cfg\nError !!! Reading Windows CE file"
                              "\\mods.d\\last.cfg\nError !!! Reading Windows CE file\\mods.d\\next.cfg\n"),
         mods={"next.cfg": b"next"},
         report=report(copied("\\a\\mods.d\\", "late.cfg", b"an earlier copy"),
                       file_entry("read-failed", "\\mods.d\\", "late.cfg", 2 * REQUEST),
                       file_entry("read-failed", "\\mods.d\\", "last.cfg", 100),
                       copied("\\mods.d\\", "next.cfg", b"next")))

# A device that reports more bytes than a read asked for: a failed read, and
# nothing from beyond the buffer written. Over an older copy at the first read
# by one byte, and at a later read by the most a count can say; the walk goes on.
scenario("read_reporting_more_than_asked_is_a_failed_read",
         before={"over.cfg": b"an earlier copy"},
         device=image(folder("mods.d", text("over.cfg", "x", fail="count"),
                             sized("later.bin", 10000, fail="count", after=1, excess=0xFFFFFFFF - REQUEST),
                             text("next.cfg", "next"))),
         stdout=connected_run("\\mods.d\\over.cfg\nError !!! Reading Windows CE file\\mods.d\\later.bin\n"
                              "Error !!! Reading Windows CE file\\mods.d\\next.cfg\n"),
         mods={"next.cfg": b"next"},
         trace=[INIT_OK, listed("\\*", 1), listed("\\mods.d\\*", 3),
                open_line("\\mods.d\\over.cfg", 1), read_line(1, REQUEST + 1), close_line(1),
                open_line("\\mods.d\\later.bin", 2), read_line(2, REQUEST), read_line(2, 0xFFFFFFFF), close_line(2),
                *opened("\\mods.d\\next.cfg", 3, 4), FREE, FREE, UNINIT],
         report=report(file_entry("read-failed", "\\mods.d\\", "over.cfg"),
                       file_entry("read-failed", "\\mods.d\\", "later.bin", REQUEST),
                       copied("\\mods.d\\", "next.cfg", b"next")))

# A write across a file size limit (ulimit -f) fails, as on a full disk: not
# the end of the run, but the module that did not fit goes, its older copy
# with it, and smaller ones before and after it are copied. The limit falls
# inside the last write, which Wine then reports done with fewer bytes than it
# was given. On Linux the tool itself takes the signal a write across the limit
# raises; Windows knows no such limit, and Wine's loader takes no care of the
# signal, so there the harness ignores it.
scenario("write_failing_leaves_no_file",
         before={"big.cfg": b"an older whole copy"}, file_size_limit=10000,
         device=image(folder("mods.d", text("before.cfg", "b"), sized("big.cfg", 10100), text("after.cfg", "a"))),
         stdout=connected_run("\\mods.d\\before.cfg\n\\mods.d\\big.cfg\nError !!! Writing hostfile"
                              "\\mods.d\\after.cfg\n"),
         mods={"before.cfg": b"b", "after.cfg": b"a"},
         report=report(copied("\\mods.d\\", "before.cfg", b"b"),
                       file_entry("write-failed", "\\mods.d\\", "big.cfg", 2 * REQUEST),
                       copied("\\mods.d\\", "after.cfg", b"a")))

# A file that another name shares is replaced by the module, so the other name
# keeps its bytes.
scenario("second_name_of_a_file_in_place_of_a_module_file_is_replaced",
         before={"other.cfg": b"the other name's", "hard.cfg": HardLink("other.cfg")},
         device=image(folder("mods.d", text("hard.cfg", "the module"), text("next.cfg", "next"))),
         stdout=connected_run("\\mods.d\\hard.cfg\n\\mods.d\\next.cfg\n"),
         mods={"other.cfg": b"the other name's", "hard.cfg": b"the module", "next.cfg": b"next"},
         report=report(copied("\\mods.d\\", "hard.cfg", b"the module"), copied("\\mods.d\\", "next.cfg", b"next")))

# A link in a module file's place is replaced by the module, never written
# through: what it leads to, a file or a device, keeps its bytes.
scenario("link_in_place_of_a_module_file_is_replaced", report=PerBuild("as for the output",
                         posix=report(copied("\\mods.d\\", "link.cfg", b"via the link"), copied("\\mods.d\\", "full.cfg", 5000),
                                      copied("\\mods.d\\", "next.cfg", b"next")),
                         wine=report(copied("\\mods.d\\", "link.cfg", b"via the link"),
                                     file_entry("host-open-failed", "\\mods.d\\", "full.cfg"),
                                     file_entry("not-tried", "\\mods.d\\", "next.cfg"))),
         before={"other.cfg": b"the other file", "link.cfg": Link("other.cfg"), "full.cfg": Link("/dev/full")},
         device=image(folder("mods.d", text("link.cfg", "via the link"), sized("full.cfg", 5000),
                             text("next.cfg", "next"))),
         stdout=PerBuild("Wine shows a Linux link as what it leads to, so there the link is followed: into "
                         "the other file, and onto the device, which is no file to write; on Windows a link "
                         "is a reparse point, which the tool sees and replaces",
                         posix=connected_run("\\mods.d\\link.cfg\n\\mods.d\\full.cfg\n\\mods.d\\next.cfg\n"),
                         wine=connected_run("\\mods.d\\link.cfg\n\\mods.d\\full.cfg\n"
                                            "Unable to open host/destination file mods.d\\full.cfg")),
         mods=PerBuild("as for the output",
                       posix={"other.cfg": b"the other file", "link.cfg": b"via the link",
                              "full.cfg": generated(5000), "next.cfg": b"next"},
                       wine={"other.cfg": b"via the link", "link.cfg": Link("other.cfg"),
                             "full.cfg": Link("/dev/full")}))

# Nothing but a regular file of its own is ever written. A FIFO under a
# module's name (which nothing reads: an open that waited for a reader would
# never return), a device node, a socket: each is replaced as a link is, its
# name removed and a new file made, so that nothing reaches the node and
# nothing is left in mods.d for the follow-on installer to read as the module.
WINE_KEEPS_THE_FIFO = ("Wine opens no FIFO as a file and shows it as no reparse point, so there it is a host file "
                       "that does not open, and its module directory ends")
scenario("fifo_in_place_of_a_module_file_is_replaced", before={"pipe.cfg": Fifo()},
         report=PerBuild(WINE_KEEPS_THE_FIFO,
                         posix=report(copied("\\a\\mods.d\\", "pipe.cfg", b"P"),
                                      copied("\\a\\mods.d\\", "next.cfg", b"next"),
                                      copied("\\b\\mods.d\\", "last.cfg", b"last")),
                         wine=report(file_entry("host-open-failed", "\\a\\mods.d\\", "pipe.cfg"),
                                     file_entry("not-tried", "\\a\\mods.d\\", "next.cfg"),
                                     copied("\\b\\mods.d\\", "last.cfg", b"last"))),
         device=image(folder("a", folder("mods.d", text("pipe.cfg", "P"), text("next.cfg", "next"))),
                      folder("b", folder("mods.d", text("last.cfg", "last")))),
         stdout=PerBuild(WINE_KEEPS_THE_FIFO,
                         posix=connected_run("\\a\\mods.d\\pipe.cfg\n\\a\\mods.d\\next.cfg\n"
                                             "\\b\\mods.d\\last.cfg\n"),
                         wine=connected_run("\\a\\mods.d\\pipe.cfg\nUnable to open host/destination file "
                                            "mods.d\\pipe.cfg\\b\\mods.d\\last.cfg\n")),
         mods=PerBuild(WINE_KEEPS_THE_FIFO, posix={"pipe.cfg": b"P", "next.cfg": b"next", "last.cfg": b"last"},
                       wine={"pipe.cfg": Fifo(), "last.cfg": b"last"}))


def laid_out_image(device, arrange):
    """A device image whose scenario arranges mods.d itself, arrange(mods), once it is made."""
    def layout(root, work):
        arrange(os.path.join(work, "mods.d"))
        path = os.path.join(root, "device.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(device, f)
        return path
    return LaidOut(layout)


def device_nodes(mods):
    os.mknod(os.path.join(mods, "null.cfg"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.mknod(os.path.join(mods, "zero.cfg"), 0o666 | stat.S_IFCHR, os.makedev(1, 5))
    # A major number kept for local use, with no device behind it.
    os.mknod(os.path.join(mods, "disk.cfg"), 0o666 | stat.S_IFBLK, os.makedev(240, 0))


# Making device nodes takes root, which the suite has in CI.
if os.geteuid() == 0:
    scenario("device_nodes_in_place_of_module_files_are_replaced", builds=("posix",),
             device=laid_out_image(image(folder("mods.d", text("disk.cfg", "D"), text("null.cfg", "N"),
                                                text("zero.cfg", "Z"))), device_nodes),
             stdout=connected_run("\\mods.d\\disk.cfg\n\\mods.d\\null.cfg\n\\mods.d\\zero.cfg\n"),
             report=report(*[copied("\\mods.d\\", name, 1) for name in ("disk.cfg", "null.cfg", "zero.cfg")]),
             mods={"disk.cfg": b"D", "null.cfg": b"N", "zero.cfg": b"Z"})


def mount_sources(mods):
    with open(os.path.join(mods, "mounted.cfg"), "wb") as f:
        f.write(b"under the mount")
    with open(os.path.join(os.path.dirname(os.path.dirname(mods)), "elsewhere.cfg"), "wb") as f:
        f.write(b"another file")


# A file mounted over a module's name is another file system's, or another
# folder's: the name is a mount point, a host file that does not open, and
# nothing is written through it.
scenario("file_mounted_over_a_module_name_is_a_host_file_that_does_not_open", builds=("posix",),
         mounted_in_mods={"mounted.cfg": "elsewhere.cfg"},
         device=laid_out_image(image(folder("a", folder("mods.d", text("mounted.cfg", "new"),
                                                        text("unreached.cfg", "u"))),
                                     folder("b", folder("mods.d", text("next.cfg", "next")))), mount_sources),
         stdout=connected_run("\\a\\mods.d\\mounted.cfg\nUnable to open host/destination file "
                              "mods.d\\mounted.cfg\\b\\mods.d\\next.cfg\n"),
         mods={"mounted.cfg": b"under the mount", "next.cfg": b"next"},
         also=lambda root, work: [] if open(os.path.join(root, "elsewhere.cfg"), "rb").read() == b"another file"
         else ["the mounted file was written"],
         report=report(file_entry("host-open-failed", "\\a\\mods.d\\", "mounted.cfg"),
                       file_entry("not-tried", "\\a\\mods.d\\", "unreached.cfg"),
                       copied("\\b\\mods.d\\", "next.cfg", b"next")))


def read_only_module(mods):
    path = os.path.join(mods, "locked.cfg")
    with open(path, "wb") as f:
        f.write(b"kept")
    os.chmod(path, 0o444)


# A module file without a write permission bit is read-only, as Windows reads
# the attribute, and it does not open for writing, for root too, as Windows
# refuses administrators: the same file gives the same result on both builds
# and as any user. Wine shows the attribute but leaves the open to the
# permission check, which root passes.
WINE_LEAVES_IT_TO_ROOT = "Wine leaves a read-only file's open to the permission check, which root passes"
READ_ONLY_REFUSED = connected_run("\\a\\mods.d\\locked.cfg\nUnable to open host/destination file "
                                  "mods.d\\locked.cfg\\b\\mods.d\\next.cfg\n")
READ_ONLY_REFUSED_REPORT = report(file_entry("host-open-failed", "\\a\\mods.d\\", "locked.cfg"),
                                  file_entry("not-tried", "\\a\\mods.d\\", "unreached.cfg"),
                                  copied("\\b\\mods.d\\", "next.cfg", b"next"))
READ_ONLY_WRITTEN_REPORT = report(copied("\\a\\mods.d\\", "locked.cfg", b"new"),
                                  copied("\\a\\mods.d\\", "unreached.cfg", b"u"),
                                  copied("\\b\\mods.d\\", "next.cfg", b"next"))
READ_ONLY_WRITTEN = connected_run("\\a\\mods.d\\locked.cfg\n\\a\\mods.d\\unreached.cfg\n\\b\\mods.d\\next.cfg\n")
scenario("read_only_module_file_is_a_host_file_that_does_not_open_for_anyone",
         device=laid_out_image(image(folder("a", folder("mods.d", text("locked.cfg", "new"),
                                                        text("unreached.cfg", "u"))),
                                     folder("b", folder("mods.d", text("next.cfg", "next")))), read_only_module),
         stdout=PerBuild(WINE_LEAVES_IT_TO_ROOT, posix=READ_ONLY_REFUSED,
                         wine=READ_ONLY_WRITTEN if os.geteuid() == 0 else READ_ONLY_REFUSED),
         report=PerBuild(WINE_LEAVES_IT_TO_ROOT, posix=READ_ONLY_REFUSED_REPORT,
                         wine=READ_ONLY_WRITTEN_REPORT if os.geteuid() == 0 else READ_ONLY_REFUSED_REPORT),
         mods=PerBuild(WINE_LEAVES_IT_TO_ROOT, posix={"locked.cfg": b"kept", "next.cfg": b"next"},
                       wine={"locked.cfg": b"new", "unreached.cfg": b"u", "next.cfg": b"next"}
                       if os.geteuid() == 0 else {"locked.cfg": b"kept", "next.cfg": b"next"}))

scenario("missing_host_folder_ends_each_module_directory",
         make_mods_dir=False,
         device=image(folder("one", folder("mods.d", text("a.cfg", "a"), text("b.cfg", "b"))),
                      folder("two", folder("mods.d", text("c.cfg", "c"), text("d.cfg", "d")))),
         stdout=connected_run("\\one\\mods.d\\a.cfg\nUnable to open host/destination file mods.d\\a.cfg"
                              "\\two\\mods.d\\c.cfg\nUnable to open host/destination file mods.d\\c.cfg"),
         mods=ABSENT,
         trace=[INIT_OK, listed("\\*", 2), listed("\\one\\*", 1), listed("\\one\\mods.d\\*", 2),
                open_line("\\one\\mods.d\\a.cfg", 1), close_line(1), FREE, FREE,
                listed("\\two\\*", 1), listed("\\two\\mods.d\\*", 2),
                open_line("\\two\\mods.d\\c.cfg", 2), close_line(2), FREE, FREE, FREE,
                UNINIT],
         report=report(file_entry("host-open-failed", "\\one\\mods.d\\", "a.cfg"),
                       file_entry("not-tried", "\\one\\mods.d\\", "b.cfg"),
                       file_entry("host-open-failed", "\\two\\mods.d\\", "c.cfg"),
                       file_entry("not-tried", "\\two\\mods.d\\", "d.cfg")))

scenario("names_are_printed_and_stored_as_given", report=report(*[copied("\\mods.d\\", name, 1) for name in ("100%.cfg", "%s%n%x.cfg", "caf\u00e9.cfg", "\u03a9mega.cfg",
                                                             "\U0001f600.cfg")]),
         device=image(folder("mods.d", text("100%.cfg", "p"), text("%s%n%x.cfg", "f"), text("caf\u00e9.cfg", "e"),
                             text("\u03a9mega.cfg", "o"), text("\U0001f600.cfg", "s"))),
         stdout=connected_run("\\mods.d\\100%.cfg\n\\mods.d\\%s%n%x.cfg\n\\mods.d\\caf\u00e9.cfg\n"
                              "\\mods.d\\?mega.cfg\n\\mods.d\\??.cfg\n"),
         mods={"100%.cfg": b"p", "%s%n%x.cfg": b"f", "caf\u00e9.cfg": b"e", "\u03a9mega.cfg": b"o",
               "\U0001f600.cfg": b"s"})

scenario("percent_in_a_name_printed_unchanged_after_host_message",
         make_mods_dir=False,
         device=image(folder("mods.d", text("50%d.cfg", "p"))),
         stdout=connected_run("\\mods.d\\50%d.cfg\nUnable to open host/destination file mods.d\\50%d.cfg"),
         mods=ABSENT,
         report=report(file_entry("host-open-failed", "\\mods.d\\", "50%d.cfg")))

# ---------------------------------------------------------------- host names

# The names Windows would not store as they are, each row a rule with the
# names it refuses and the look-alikes it stores. Each refused name stands in a
# module directory of its own followed by a file that is then never reached,
# and then by a file of another directory that is copied; the look-alikes are
# all copied. The tool refuses these names itself, so every build prints the
# same, even for those Wine itself does not take for devices (blanks before
# the dot, the console devices, the superscript numbers). The rule's test of
# record is the unit table, tests/unit/host_names_test.cpp; this one holds it
# end to end, on every build.
DEVICE_NAMES = ["CON", "PRN", "AUX", "NUL"] + [f"COM{d}" for d in range(1, 10)] + [f"LPT{d}" for d in range(1, 10)]


def _mixed_case(name, k):
    return "".join(c.lower() if (i + k) % 2 else c for i, c in enumerate(name))


HOST_NAMES = [
    # Every device name, in mixed case, alone and before an extension: COM and
    # LPT take 1 to 9, and only the whole stem counts.
    ([_mixed_case(d, i) for i, d in enumerate(DEVICE_NAMES)]
     + [_mixed_case(d, i + 1) + ".cfg" for i, d in enumerate(DEVICE_NAMES)]
     + ["con", "NUL.cfg", "com1.x", "Lpt9", "PRN"],
     ["COM", "LPT", "COM0", "LPT0.cfg", "COM10.cfg", "prn1", "NULL", "AUX_", "nul-", "con_x", "CONx.cfg",
      "annul.cfg", "x.con", "CONFIG.SYS", "CLOCK$"]),
    # The name is cut at its first dot, whatever follows.
    (["aux.a.b", "nul..cfg", "lpt3.tar.gz"], ["a.b.cfg"]),
    # The blanks that end the stem are dropped; those in front or inside stay.
    (["nul .cfg", "com1 .x", "CON .mod", "aux  .a.b", "PRN   .x", "conout$ .log", "Com\u00b3 .x"],
     [" con.txt", " NUL.cfg", "con x.txt"]),
    # The console devices, from Windows 8 on.
    (["CONIN$", "CONOUT$", "cOnIn$.cfg"], ["CONIN", "CONOUT$$"]),
    # A superscript digit is COM's or LPT's 1, 2 or 3.
    (["COM\u00b9", "lpt\u00b2.cfg"], ["COM\u00b9\u00b9"]),
    # The characters Windows keeps out of a name, and units below 0x20.
    (["a:b", "a*b", "a?b", 'a"b', "a<b", "a>b", "a|b", "a/b", "a\\b", units("a", 0x01, "b"), units("tab", 0x09),
      "line\nbreak", units("a", 0x1F, "b")],
     ["a b.cfg", "a;b", "a=b", "a[b]"]),
    # A name ending in a dot or a blank, which Windows would drop: "." and ".."
    # among them.
    (["dot.", "blank ", ".", "..", " ", "...", "a .", "a. ", "Com7."], [".cfg"]),
]
_device, _walk, _mods = refused_and_storable(HOST_NAMES)
# Each refused name alone; its directory's other entries, and the look-alikes, copied.
_report = report(*[line for i, name in enumerate([n for names, _ in HOST_NAMES for n in names])
                   for line in (file_entry("refused", f"\\mods.d\\r{i:02}\\", name),
                                copied(f"\\mods.d\\r{i:02}\\", f"next{i:02}.cfg", f"next {i}".encode()),
                                copied(f"\\mods.d\\r{i:02}\\sub\\", f"below{i:02}.cfg", f"below {i}".encode()),
                                copied("\\mods.d\\", f"after{i:02}.cfg", f"after {i}".encode()))],
                 *[copied("\\mods.d\\storable\\", name, name.encode()) for _, names in HOST_NAMES for name in names])
scenario("host_names_windows_would_not_store_as_given", report=_report,
         device=_device, stdout=connected_run(_walk), mods=_mods)

# A surrogate that is not half of a pair is no character: a name that holds
# one is refused alone, as the other names a host cannot store as they are.
scenario("lone_surrogate_name",
         device=image(folder("mods.d", text(units(0xD800, "x.cfg"), "s"), text("after.cfg", "a"),
                             text(units("y", 0xDC00), "t"), text(units(0xD83D, 0xDE00, ".cfg"), "pair"))),
         stdout=connected_run("\\mods.d\\?x.cfg\nUnable to open host/destination file mods.d\\?x.cfg"
                              "\\mods.d\\after.cfg\n"
                              "\\mods.d\\y?\nUnable to open host/destination file mods.d\\y?"
                              "\\mods.d\\??.cfg\n"),
         mods={"after.cfg": b"a", "\U0001F600.cfg": b"pair"}, builds=("posix", "wine"),
         report=report(file_entry("refused", "\\mods.d\\", units(0xD800, "x.cfg")),
                       copied("\\mods.d\\", "after.cfg", b"a"),
                       file_entry("refused", "\\mods.d\\", units("y", 0xDC00)),
                       copied("\\mods.d\\", units(0xD83D, 0xDE00, ".cfg"), b"pair")))

scenario("names_differing_in_case_only",
         device=image(folder("mods.d", text("A.cfg", "upper"), text("a.cfg", "lower"))),
         stdout=connected_run("\\mods.d\\A.cfg\n\\mods.d\\a.cfg\n"),
         mods=PerBuild("Linux keeps both names; Windows folds letter case, so the later copy lands in A.cfg",
                       posix={"A.cfg": b"upper", "a.cfg": b"lower"}, wine={"A.cfg": b"lower"}),
         report=report(copied("\\mods.d\\", "A.cfg", b"upper"), copied("\\mods.d\\", "a.cfg", b"lower")))

# A device name that is the short name of another file in mods.d would empty
# that file, so it is refused, and the next file of its directory is copied;
# letter case alone names the same file. The short name is the host's own
# (Wine's is a hash of the long name), so the expectations take it.
LONG_NAME = "longfilename.mod"
scenario("device_name_that_is_the_short_name_of_another_host_file",
         report=PerBuild("as for the output",
                         posix=lambda alias: report(copied("\\mods.d\\", alias, b"another module"),
                                                    copied("\\mods.d\\", "after.cfg", b"after"),
                                                    copied("\\next\\mods.d\\", "next.cfg", b"next")),
                         wine=lambda alias: report(file_entry("refused", "\\mods.d\\", alias),
                                                   copied("\\mods.d\\", "after.cfg", b"after"),
                                                   copied("\\next\\mods.d\\", "next.cfg", b"next"))),
         before={LONG_NAME: b"the long-named module"}, alias_of=LONG_NAME,
         device=lambda alias: image(folder("mods.d", text(alias, "another module"), text("after.cfg", "after")),
                                    folder("next", folder("mods.d", text("next.cfg", "next")))),
         stdout=PerBuild("Windows volumes, and Wine, give a long name a short one too, through which the device's "
                         "file would empty the long-named one; Linux keeps no short names, so the name is a file "
                         "of its own",
                         posix=lambda alias: connected_run(f"\\mods.d\\{alias}\n\\mods.d\\after.cfg\n"
                                                           "\\next\\mods.d\\next.cfg\n"),
                         wine=lambda alias: connected_run(f"\\mods.d\\{alias}\nUnable to open host/destination "
                                                          f"file mods.d\\{alias}\\mods.d\\after.cfg\n"
                                                          "\\next\\mods.d\\next.cfg\n")),
         mods=PerBuild("as for the output",
                       posix=lambda alias: {LONG_NAME: b"the long-named module", alias: b"another module",
                                            "after.cfg": b"after", "next.cfg": b"next"},
                       wine={LONG_NAME: b"the long-named module", "after.cfg": b"after", "next.cfg": b"next"}))

scenario("device_name_differing_in_case_only_overwrites_the_host_file",
         before={"a.cfg": b"old a", "\u00e9.cfg": b"old e"},
         device=image(folder("mods.d", text("A.CFG", "new a"), text("\u00c9.cfg", "new e"))),
         stdout=connected_run("\\mods.d\\A.CFG\n\\mods.d\\\u00c9.cfg\n"),
         mods=PerBuild("Linux keeps both names; Windows folds letter case, beyond ASCII too, and keeps the name "
                       "the file already has",
                       posix={"a.cfg": b"old a", "\u00e9.cfg": b"old e", "A.CFG": b"new a", "\u00c9.cfg": b"new e"},
                       wine={"a.cfg": b"new a", "\u00e9.cfg": b"new e"}),
         report=report(copied("\\mods.d\\", "A.CFG", b"new a"), copied("\\mods.d\\", "\u00c9.cfg", b"new e")))

# ---------------------------------------------------------------- Windows: where RAPI.dll comes from

scenario("no_rapi_library_in_the_system_folder", system_rapi="none",
         device=image(folder("mods.d", text("a.cfg", "a"))), stdout=FAILED_CONNECTION, trace=[],
         builds=("wine",))
scenario("rapi_library_planted_in_the_working_folder_is_not_loaded", system_rapi="none", rapi_in_work=True,
         device=image(folder("mods.d", text("a.cfg", "a"))), stdout=FAILED_CONNECTION, trace=[],
         builds=("wine",))

# The incomplete rapi.dll imports a library of its own. Where kernel32 lacks
# SetDefaultDllDirectories (the old loader), one on the search path is loaded,
# and only the missing operations refuse the library; with it, RAPI.dll's
# imports come from the system folder alone. Planted in the working folder,
# the library is loaded by neither.
scenario("rapi_library_without_all_seven_operations_is_no_connection", system_rapi="incomplete", loader="old",
         dependency_in="path", dependency_runs=True,
         device=image(folder("mods.d", text("a.cfg", "a"))), stdout=FAILED_CONNECTION, trace=[],
         builds=("wine",))
scenario("rapi_library_dependency_on_the_search_path_is_not_loaded", system_rapi="incomplete",
         dependency_in="path", device=image(folder("mods.d", text("a.cfg", "a"))), stdout=FAILED_CONNECTION,
         trace=[], builds=("wine",))
for loader in ("current", "old"):
    scenario(f"rapi_library_dependency_planted_in_the_working_folder_is_not_loaded_by_the_{loader}_loader",
             system_rapi="incomplete", loader=loader, dependency_in="work",
             device=image(folder("mods.d", text("a.cfg", "a"))), stdout=FAILED_CONNECTION, trace=[],
             builds=("wine",))

# A library that RAPI.dll loads by bare name once it runs, planted in the
# working folder where an installer also puts modcollect.exe: the search for
# it starts in the exe's folder, which only default DLL directories leave out.
# Where kernel32 lacks them it is loaded, as on XP, and on Vista and 7
# without their loader update.
LATE_LOAD = "library_loaded_late_by_bare_name_beside_the_exe"
for name, loader, runs in ((f"{LATE_LOAD}_is_not_loaded", "current", False),
                           (f"{LATE_LOAD}_is_loaded_by_the_old_loader", "old", True)):
    scenario(name, system_rapi="late-load", loader=loader, exe_in_work=True, dependency_in="work",
             dependency_runs=runs,
             device=image(folder("mods.d", text("a.cfg", "a"))), stdout=FAILED_CONNECTION, trace=[],
             builds=("wine",))

# Windows hands the DLL directory on to a program the tool starts, Wine does
# not: the old loader's exe writes the one the follow-on start is given.
scenario("follow_on_program_starts_with_the_default_dll_search", report=report(copied("\\mods.d\\", "a.cfg", b"a")),
         loader="old", exe_in_work=True,
         device=image(folder("mods.d", text("a.cfg", "a"))), stdout=connected_run("\\mods.d\\a.cfg\n"),
         mods={"a.cfg": b"a"}, stderr_has='DLL directory at the follow-on start: ""', builds=("wine",))

# ---------------------------------------------------------------- an interrupted run

# A module of 50 MB over a slow link, interrupted while it is being copied,
# after a file copied whole and over an older whole copy of itself: the one
# being written goes (the older copy was emptied when the copy began), the
# whole one stays, the follow-on installer is not started, and the tool ends
# by the signal, each of those that end a program. Wine turns SIGINT into the
# console's Ctrl+C, as it does for a terminal's; the tool's handler then ends
# the process itself with 0xC000013A, of which Wine's status keeps the low
# byte, 58.
for sent in ENDING_SIGNALS:
    builds = ("posix", "wine") if sent == "SIGINT" else ("posix",)
    scenario(f"interrupted_by_{sent}_mid_copy", builds=builds,
             device=image(folder("mods.d", text("early.cfg", "whole"), sized("big.mod", 50_000_000))),
             before={"big.mod": b"an older whole copy"},
             probe_env={"MODCOLLECT_DEVICE_LATENCY_US": "1000"},
             interrupt=sent, interrupt_when="".join(line + "\n" for line in [read_line(2, 4096)] * 2),
             interrupted_in=trace_lines.READ_FILE,
             stdout=crlf(CONNECTING + "Success\n\n\n\\mods.d\\early.cfg\n\\mods.d\\big.mod\n"),
             mods={"early.cfg": b"whole"}, started=False,
             exit=PerBuild("the status of a console interruption, as Wine keeps it", posix=-getattr(signal, sent),
                           wine=0x3A))

# Between two files an interruption just ends the run: here it comes while the
# device, slow to answer, opens the next file, after the first was copied and
# closed. That one stays whole; the next was never created.
scenario("interrupted_between_two_files",
         device=image(folder("mods.d", text("early.cfg", "whole"), text("next.cfg", "next"))),
         probe_env={"MODCOLLECT_DEVICE_LATENCY_US": "200000"},
         interrupt="SIGINT", interrupt_when=open_line("\\mods.d\\next.cfg", 2),
         interrupted_in=trace_lines.CREATE_FILE,
         stdout=crlf(CONNECTING + "Success\n\n\n\\mods.d\\early.cfg\n\\mods.d\\next.cfg\n"),
         mods={"early.cfg": b"whole"}, started=False,
         exit=PerBuild("the status of a console interruption, as Wine keeps it", posix=-signal.SIGINT, wine=0x3A))

# A parent may start the tool with an ending signal blocked, and already sent:
# the tool keeps the mask it was given, so the signal stays blocked and
# pending through every hold and release, the run copies every module, and the
# follow-on program starts with that signal blocked, as the tool was started.
for sent in ENDING_SIGNALS:
    scenario(f"{sent}_blocked_and_pending_at_start_stays_blocked", builds=("posix",),
             blocked_by_parent=(sent[3:],),
             device=image(folder("mods.d", text("a.cfg", "a"), text("b.cfg", "b"))),
             stdout=connected_run("\\mods.d\\a.cfg\n\\mods.d\\b.cfg\n"), mods={"a.cfg": b"a", "b.cfg": b"b"},
             report=report(copied("\\mods.d\\", "a.cfg", b"a"), copied("\\mods.d\\", "b.cfg", b"b")))

# A parent may start the tool with signals ignored (nohup ignores SIGHUP, a
# shell without job control SIGINT for a background job): the tool leaves
# them so, and the follow-on program starts with them ignored too, so that
# under nohup it lives through the hang-up as the tool does. The two signals
# of a failed write, which the tool ignores for itself, come back to their
# defaults whatever the parent left.
scenario("signals_the_parent_ignores_stay_ignored_for_the_follow_on_program", builds=("posix",),
         ignored_by_parent=("HUP", "INT", "PIPE", "XFSZ", "WINCH"),
         device=image(folder("mods.d", text("a.cfg", "a"))),
         stdout=connected_run("\\mods.d\\a.cfg\n"), mods={"a.cfg": b"a"},
         report=report(copied("\\mods.d\\", "a.cfg", b"a")))

# ---------------------------------------------------------------- the bundled sample device

scenario("sample_device_folder",
         device=SAMPLE_DEVICE,
         stdout=connected_run("\\Program Files\\Trelvane\\mods.d\\core.mod\n"
                              "\\Program Files\\Trelvane\\mods.d\\ui.mod\n"
                              "\\Storage Card\\MODS.D\\extras\\maps.mod\n"
                              "\\Storage Card\\MODS.D\\voice.mod\n"
                              "\\mods.d\\startup.mod\n"),
         mods={"core.mod": b"core module\n", "ui.mod": b"user interface module\n",
               "maps.mod": b"map data module\n", "voice.mod": b"voice guidance module\n",
               "startup.mod": b"start-up module\n"},
         report=report(copied("\\Program Files\\Trelvane\\mods.d\\", "core.mod", b"core module\n"),
                       copied("\\Program Files\\Trelvane\\mods.d\\", "ui.mod", b"user interface module\n"),
                       copied("\\Storage Card\\MODS.D\\extras\\", "maps.mod", b"map data module\n"),
                       copied("\\Storage Card\\MODS.D\\", "voice.mod", b"voice guidance module\n"),
                       copied("\\mods.d\\", "startup.mod", b"start-up module\n")))


# A device folder where the working folder's mods.d really lies: each module
# file would be copied onto itself and emptied. Each layout works on a copy of
# the sample device, so the repository's own example is never at stake.

def tree_of(path):
    """A folder's contents as read_mods gives them: name -> bytes or a dict for a folder."""
    found = {}
    for name in os.listdir(path):
        inner = os.path.join(path, name)
        if os.path.isdir(inner):
            found[name] = tree_of(inner)
        else:
            with open(inner, "rb") as f:
                found[name] = f.read()
    return found


SAMPLE_TREE = tree_of(SAMPLE_DEVICE)
TRELVANE_MODS = SAMPLE_TREE["Program Files"]["Trelvane"]["mods.d"]
HOLDS_MODS = "holds mods.d of the working folder: the copies would overwrite the very files they are read from"


def sample_around_the_working_folder(root, work):
    shutil.copytree(SAMPLE_DEVICE, root, dirs_exist_ok=True)
    return root


def sample_reached_through_a_mods_link(root, work):
    device = os.path.join(root, "device")
    shutil.copytree(SAMPLE_DEVICE, device)
    os.symlink(os.path.join("..", "device", "Program Files", "Trelvane", "mods.d"), os.path.join(work, "mods.d"))
    return device


def sample_inside_mods(root, work):
    device = os.path.join(work, "mods.d", "device")
    shutil.copytree(SAMPLE_DEVICE, device)
    return device


# Its report would lie in the device's folder, a usage error of its own (below).
scenario("device_folder_holding_the_working_folder_is_no_device", device=LaidOut(sample_around_the_working_folder),
         report_twin=False, before=TRELVANE_MODS, stdout=FAILED_CONNECTION, trace=[INIT_FAILED], stderr_has=HOLDS_MODS,
         mods=TRELVANE_MODS)
scenario("device_folder_reached_through_a_mods_link_is_no_device", device=LaidOut(sample_reached_through_a_mods_link),
         make_mods_dir=False, stdout=FAILED_CONNECTION, trace=[INIT_FAILED], stderr_has=HOLDS_MODS,
         mods=TRELVANE_MODS)
scenario("device_folder_inside_mods_is_no_device", device=LaidOut(sample_inside_mods), stdout=FAILED_CONNECTION,
         trace=[INIT_FAILED], stderr_has="lies in mods.d of the working folder",
         mods={"device": SAMPLE_TREE})


# However the working folder's mods.d reaches the files of a device folder,
# hard links, a link put in its place while the tool runs, or a mount over it,
# no file the device is reading is ever opened for writing: the device holds
# it shared for reading only, as the tool asks, so that host file does not open
# and its module directory ends; the device's files keep their bytes, and the
# modules that are no device file of their own are copied.
WRITE_REFUSED = "was not opened for writing: it is the device file \\Program Files\\Trelvane\\mods.d\\core.mod"
REFUSED_WALK = connected_run("\\Program Files\\Trelvane\\mods.d\\core.mod\n"
                             "Unable to open host/destination file mods.d\\core.mod"
                             "\\Storage Card\\MODS.D\\extras\\maps.mod\n\\Storage Card\\MODS.D\\voice.mod\n"
                             "\\mods.d\\startup.mod\n")
REFUSED_REPORT = report(file_entry("host-open-failed", "\\Program Files\\Trelvane\\mods.d\\", "core.mod"),
                        file_entry("not-tried", "\\Program Files\\Trelvane\\mods.d\\", "ui.mod"),
                        copied("\\Storage Card\\MODS.D\\extras\\", "maps.mod", b"map data module\n"),
                        copied("\\Storage Card\\MODS.D\\", "voice.mod", b"voice guidance module\n"),
                        copied("\\mods.d\\", "startup.mod", b"start-up module\n"))
COPIED_BESIDE = {"maps.mod": SAMPLE_TREE["Storage Card"]["MODS.D"]["extras"]["maps.mod"],
                 "voice.mod": SAMPLE_TREE["Storage Card"]["MODS.D"]["voice.mod"],
                 "startup.mod": SAMPLE_TREE["mods.d"]["startup.mod"]}
STDERR_OF_THE_REFUSAL = PerBuild("Windows itself turns the writer away, as the stand-in holds the file shared for "
                                 "reading only, so the stand-in has nothing to say",
                                 posix="modcollect device: mods.d/core.mod " + WRITE_REFUSED, wine="")


def sample_copy(root, work):
    device = os.path.join(root, "device")
    shutil.copytree(SAMPLE_DEVICE, device)
    return device


def trelvane_mods(root):
    return os.path.join(root, "device", "Program Files", "Trelvane", "mods.d")


def sample_hard_linked_into_mods(root, work):
    device = sample_copy(root, work)
    for name in os.listdir(trelvane_mods(root)):
        os.link(os.path.join(trelvane_mods(root), name), os.path.join(work, "mods.d", name))
    return device


def mods_made_a_link_into_the_device(root, work):
    os.rmdir(os.path.join(work, "mods.d"))
    os.symlink(trelvane_mods(root), os.path.join(work, "mods.d"))


def device_kept_whole(root, work):
    found = tree_of(os.path.join(root, "device"))
    found["Program Files"]["Trelvane"]["mods.d"] = {
        name: found["Program Files"]["Trelvane"]["mods.d"][name] for name in TRELVANE_MODS}
    return [] if found == SAMPLE_TREE else ["the device's files changed"]


scenario("device_files_hard_linked_into_mods_are_never_written", device=LaidOut(sample_hard_linked_into_mods),
         stdout=REFUSED_WALK, stderr_has=STDERR_OF_THE_REFUSAL, mods={**TRELVANE_MODS, **COPIED_BESIDE},
         also=device_kept_whole,
         report=REFUSED_REPORT)
# The device answers slowly, so that the link is in place, well before the
# tool opens the first host file, once the listing is in the trace.
scenario("mods_made_a_link_into_the_device_during_the_run_writes_no_device_file", device=LaidOut(sample_copy),
         probe_env={"MODCOLLECT_DEVICE_LATENCY_US": "300000"},
         meanwhile=(listed("\\Program Files\\Trelvane\\mods.d\\*", 2), mods_made_a_link_into_the_device),
         stdout=REFUSED_WALK, stderr_has=STDERR_OF_THE_REFUSAL, mods={**TRELVANE_MODS, **COPIED_BESIDE},
         also=device_kept_whole,
         report=REFUSED_REPORT)
# A folder of the device mounted over mods.d is caught at the connection: its
# identity is that of a folder of the device, although ".." from the mount's
# root climbs to the working folder.
scenario("device_folder_mounted_over_mods_is_no_device", device=LaidOut(sample_copy), builds=("posix",),
         bind_mods_to=os.path.join("device", "Program Files", "Trelvane", "mods.d"),
         stdout=FAILED_CONNECTION, trace=[INIT_FAILED], stderr_has=HOLDS_MODS, mods=TRELVANE_MODS,
         also=device_kept_whole)


# Two module directories hold a file of one name, and mods.d leads to the
# first. The first is refused as the file being read; the second is then a
# file of the device that is not being read, and it is refused as well:
# written, it would have replaced the first one's 7,000 bytes with its own.
TWO_OF_ONE_NAME = {"S1": {"mods.d": {"a.cfg": b"1" * 7000}}, "S2": {"mods.d": {"a.cfg": b"2" * 3000}}}


def two_of_one_name(root, work):
    device = os.path.join(root, "device")
    for folder_name, content in TWO_OF_ONE_NAME.items():
        os.makedirs(os.path.join(device, folder_name, "mods.d"))
        with open(os.path.join(device, folder_name, "mods.d", "a.cfg"), "wb") as f:
            f.write(content["mods.d"]["a.cfg"])
    return device


def mods_made_a_link_to_the_first(root, work):
    os.rmdir(os.path.join(work, "mods.d"))
    os.symlink(os.path.join(root, "device", "S1", "mods.d"), os.path.join(work, "mods.d"))


def both_kept_whole(root, work):
    return [] if tree_of(os.path.join(root, "device")) == TWO_OF_ONE_NAME else ["the device's files changed"]


scenario("device_file_of_one_name_mounted_over_mods_is_no_device", device=LaidOut(two_of_one_name),
         builds=("posix",), bind_mods_to=os.path.join("device", "S1", "mods.d"),
         stdout=FAILED_CONNECTION, trace=[INIT_FAILED], stderr_has=HOLDS_MODS,
         mods={"a.cfg": b"1" * 7000}, also=both_kept_whole)
scenario("device_file_of_one_name_reached_by_a_link_swapped_in_is_never_written", device=LaidOut(two_of_one_name),
         probe_env={"MODCOLLECT_DEVICE_LATENCY_US": "300000"},
         meanwhile=(listed("\\S1\\mods.d\\*", 1), mods_made_a_link_to_the_first),
         stdout=connected_run("\\S1\\mods.d\\a.cfg\nUnable to open host/destination file mods.d\\a.cfg"
                              "\\S2\\mods.d\\a.cfg\nUnable to open host/destination file mods.d\\a.cfg"),
         stderr_has=PerBuild("the stand-in holds every file of the folder shared for reading only, and Windows "
                             "itself turns the writer away",
                             posix="modcollect device: mods.d/a.cfg was not opened for writing: it is the device "
                                   "file \\S1\\mods.d\\a.cfg\n", wine=""),
         mods={"a.cfg": b"1" * 7000}, also=both_kept_whole,
         report=report(file_entry("host-open-failed", "\\S1\\mods.d\\", "a.cfg"),
                       file_entry("host-open-failed", "\\S2\\mods.d\\", "a.cfg")))


def fifo_image(root, work):
    fifo = os.path.join(root, "device.json")
    os.mkfifo(fifo)
    return fifo


# Nothing writes the FIFO: reading it as an image would wait for good.
scenario("image_that_is_a_fifo_is_no_device", device=LaidOut(fifo_image), stdout=FAILED_CONNECTION,
         trace=[INIT_FAILED],
         stderr_has=PerBuild("Windows shows the stand-in no FIFO at all", posix="is a FIFO, so it is not read as an image",
                             wine="does not exist"))


# ---------------------------------------------------------------- the report

# Every scenario above also runs with --report FILE beside it, and its report,
# exit status and follow-on program are checked there (harness.check_report);
# these add what only the option itself shows.

# --report with nothing after it: one line on standard error, status 1, and
# nothing else done: no connection message, no device reached, no follow-on
# program, mods.d as it was. Other arguments before it change nothing.
USAGE = "modcollect: --report needs the report file's name after it: modcollect --report FILE"
for name, args in (("report_without_its_file_is_a_usage_error", ["--report"]),
                   ("report_without_its_file_after_other_arguments_is_a_usage_error", ["-v", "x", "--report"])):
    scenario(name, args=args, report_twin=False, before={"a.cfg": b"from an earlier run"},
             device=image(folder("mods.d", text("a.cfg", "a"))), stdout=b"", trace=[], started=False, exit=1,
             stderr_has=USAGE, mods={"a.cfg": b"from an earlier run"})

# A report that cannot be written: said on standard error, status 3, and the
# run goes on as it would, the follow-on program started. Not connected comes
# first, then the report, then an incomplete collection. A folder of the
# report's name is an earlier report that cannot be removed, said at the start.
A_FILE = image(folder("mods.d", text("a.cfg", "a")))
for place in ("no-folder", "a-folder"):
    scenario(f"report_that_cannot_be_written_{place.replace('-', '_')}", report_place=place, device=A_FILE,
             stdout=connected_run("\\mods.d\\a.cfg\n"), mods={"a.cfg": b"a"},
             report=report(copied("\\mods.d\\", "a.cfg", b"a")),
             report_stderr=" of an earlier run could not be removed" if place == "a-folder" else "")
scenario("report_that_cannot_be_written_of_a_run_that_did_not_connect", report_place="no-folder",
         device=NO_DEVICE, stdout=FAILED_CONNECTION, trace=[INIT_FAILED])
scenario("report_that_cannot_be_written_of_an_incomplete_run", report_place="no-folder",
         device=image(folder("mods.d", text("a.cfg", "a", fail="open"))),
         stdout=connected_run("\\mods.d\\a.cfg\nUnable to open Windows CE file"), mods={},
         report=report(file_entry("device-open-failed", "\\mods.d\\", "a.cfg")))

# An incomplete collection comes before the follow-on program's own end.
scenario("incomplete_run_whose_follow_on_is_missing", follow_on="none",
         device=image(folder("mods.d", text("a.cfg", "a", fail="open"))),
         stdout=connected_run("\\mods.d\\a.cfg\nUnable to open Windows CE file", started=False), mods={},
         report=report(file_entry("device-open-failed", "\\mods.d\\", "a.cfg")))
scenario("incomplete_run_whose_follow_on_fails", probe_env={"MODCOLLECT_PROBE_EXIT": "3"},
         device=image(folder("mods.d", text("a.cfg", "a", fail="open"))),
         stdout=connected_run("\\mods.d\\a.cfg\nUnable to open Windows CE file"), mods={},
         report_stderr="modcollect: Trelvane.exe ended with exit status 3",
         report=report(file_entry("device-open-failed", "\\mods.d\\", "a.cfg")))

# Names that would break a line, and "%" itself, are written escaped: a tab
# and a line break in a directory's name, a lone surrogate in one below it.
scenario("report_escapes_what_would_break_its_lines",
         device=image(folder(units("a", 0x09, "b"), folder(units("mods.d", 0x0A, "%"), text("x%.cfg", "x"),
                                                           folder(units(0xDC00), fail="list")))),
         stdout=connected_run("\\a\tb\\mods.d\n%\\x%.cfg\n*** CeFindAllFiles failed. ***\n"),
         mods={"x%.cfg": b"x"},
         report=report(copied(units("\\a", 0x09, "b\\mods.d", 0x0A, "%\\"), "x%.cfg", b"x"),
                       directory_entry("listing-failed", units("\\a", 0x09, "b\\mods.d", 0x0A, "%\\", 0xDC00, "\\"))))


# ---------------------------------------------------------------- the options

# A run with options ends with the statuses of docs/report.md, and each of
# these also runs with --report beside it where its point is not the command
# line itself.

# --connect-timeout: the connection is asked for with CeRapiInitEx and waited
# for so long. The device connects MODCOLLECT_DEVICE_CONNECT_MS after the
# request, or with -1 never.
INIT_EX = trace_lines.init_ex()
ATTEMPT_CONNECTED = trace_lines.attempt_ended(0)
STOPPED = trace_lines.uninit(trace_lines.STOPPED)
ONE_MODULE = image(folder("mods.d", text("a.cfg", "a")))
ONE_MODULE_RUN = connected_run("\\mods.d\\a.cfg\n")
ONE_MODULE_TRACE = [listed("\\*", 1), listed("\\mods.d\\*", 1), *opened("\\mods.d\\a.cfg", 1, 1), FREE, FREE, UNINIT]
ONE_MODULE_REPORT = report(copied("\\mods.d\\", "a.cfg", b"a"))
WAIT_IS_OVER = PerBuild("the status of a console interruption, as Wine keeps it", posix=-signal.SIGINT, wine=0x3A)

scenario("connected_before_the_time_out", args=["--connect-timeout", "30"],
         probe_env={"MODCOLLECT_DEVICE_CONNECT_MS": "500"}, device=ONE_MODULE, stdout=ONE_MODULE_RUN,
         mods={"a.cfg": b"a"}, trace=[INIT_EX, ATTEMPT_CONNECTED, *ONE_MODULE_TRACE], report=ONE_MODULE_REPORT)
scenario("connected_at_once_within_0_seconds", args=["--connect-timeout=0"], device=ONE_MODULE,
         stdout=ONE_MODULE_RUN, mods={"a.cfg": b"a"}, trace=[INIT_EX, ATTEMPT_CONNECTED, *ONE_MODULE_TRACE],
         report=ONE_MODULE_REPORT)
# Never connected: given up once the time-out has passed, the attempt
# stopped, nothing copied and no follow-on program; the run ends by itself,
# well within a generous margin. Within 0 seconds, at once.
for seconds in ("2", "0"):
    scenario(f"never_connected_within_{seconds}_seconds", args=["--connect-timeout", seconds],
             probe_env={"MODCOLLECT_DEVICE_CONNECT_MS": "-1"}, device=ONE_MODULE, before={"old.cfg": b"kept"},
             stdout=FAILED_CONNECTION, mods={"old.cfg": b"kept"}, trace=[INIT_EX, STOPPED], exit=2,
             ends_within=int(seconds) + 30)
scenario("connected_only_after_the_time_out", args=["--connect-timeout", "1"],
         probe_env={"MODCOLLECT_DEVICE_CONNECT_MS": "4000"}, device=ONE_MODULE, stdout=FAILED_CONNECTION, mods={},
         trace=[INIT_EX, STOPPED], exit=2, ends_within=31)
scenario("connection_failing_during_the_wait", args=["--connect-timeout", "30"],
         probe_env={"MODCOLLECT_DEVICE_CONNECT_MS": "500"}, device={"connect": -2147023174},
         stdout=FAILED_CONNECTION,
         trace=[INIT_EX, trace_lines.attempt_ended(-2147023174), trace_lines.uninit(trace_lines.NOT_CONNECTED)],
         exit=2)
# Interrupted while it waits for a device that never connects: the run ends
# as one interrupted in CeRapiInit does, by the interruption.
scenario("interrupted_while_waiting_for_the_connection", args=["--connect-timeout", "60"],
         probe_env={"MODCOLLECT_DEVICE_CONNECT_MS": "-1"}, device=ONE_MODULE, interrupt="SIGINT",
         interrupt_when=INIT_EX + "\n", interrupted_in=trace_lines.INIT_EX, stdout=crlf(CONNECTING), mods={},
         started=False, exit=WAIT_IS_OVER, ends_within=40)
scenario("time_out_without_a_rapi_dll", builds=("wine",), system_rapi="none", args=["--connect-timeout", "5"],
         device=ONE_MODULE, stdout=FAILED_CONNECTION, trace=[], exit=2)

# The options alone: nothing is done, no device asked, mods.d as it was.
PROJECT_VERSION = re.search(r"project\(modcollect VERSION ([0-9.]+)",
                            open(os.path.join(HERE, "..", "..", "CMakeLists.txt")).read()).group(1)
NOTHING_DONE = dict(before={"a.cfg": b"from an earlier run"}, device=ONE_MODULE, trace=[], started=False,
                    mods={"a.cfg": b"from an earlier run"}, report_twin=False)
for name, args in (("help", ["--help"]), ("h", ["-h"]), ("slash_question_mark", ["/?"])):
    scenario(f"usage_text_by_{name}", args=args, stdout=StartsWith(crlf(
        "Usage: modcollect [--report FILE] [--connect-timeout SECONDS] [--no-follow-on]\n")), **NOTHING_DONE)
scenario("version", args=["--version"], stdout=crlf(f"modcollect {PROJECT_VERSION}\n"), **NOTHING_DONE)
UNKNOWN = "; modcollect --help lists the options"
SECONDS_TAKEN = "modcollect: --connect-timeout takes whole seconds from 0 to 86400, not "
for name, args, said in (
        ("an_unknown_option", ["--Report", "r.txt"], "modcollect: unknown option --Report" + UNKNOWN),
        ("an_unknown_option_after_the_version", ["--version", "--bogus"], "modcollect: unknown option --bogus" + UNKNOWN),
        ("a_repeated_report", ["--report", "a.txt", "--report", "b.txt"],
         "modcollect: --report repeats an option given before: each option may be given once"),
        ("a_value_given_to_no_follow_on", ["--no-follow-on=1"],
         "modcollect: --no-follow-on=1: the option takes no value"),
        ("a_time_out_of_minus_1", ["--connect-timeout", "-1"], SECONDS_TAKEN + '"-1"'),
        ("a_time_out_past_a_day", ["--connect-timeout", "86401"], SECONDS_TAKEN + '"86401"'),
        ("a_time_out_of_1_5", ["--connect-timeout=1.5"], SECONDS_TAKEN + '"1.5"'),
        ("an_empty_time_out", ["--connect-timeout", ""], SECONDS_TAKEN + '""'),
        ("a_missing_time_out", ["--connect-timeout"],
         "modcollect: --connect-timeout needs the seconds after it: modcollect --connect-timeout SECONDS"),
        ("an_empty_report_name", ["--report", ""], "modcollect: --report was given an empty name"),
):
    scenario(f"usage_error_{name}", args=args, stdout=b"", exit=1, stderr_has=said, **NOTHING_DONE)

# A report that could only be a slip: a usage error, and nothing removed,
# nothing done. Trelvane.exe (the probe) and the tool itself keep their bytes.
def trelvane_kept(root, work):
    with open(os.path.join(work, "Trelvane.exe"), "rb") as f:
        head = f.read(16)
    return [] if head and not head.startswith((b"complete", b"not-connected")) else ["Trelvane.exe was replaced"]


def tool_kept(root, work):
    names = [name for name in ("modcollect", "modcollect.exe") if os.path.exists(os.path.join(work, name))]
    return [] if names and os.path.getsize(os.path.join(work, names[0])) > 10000 else ["the tool was replaced"]


REPLACES_TRELVANE = " would replace Trelvane.exe, the program that the run starts"
IN_MODS = " would lie in mods.d, among the modules"
for name, path, why in (
        ("trelvane", "Trelvane.exe", REPLACES_TRELVANE),
        ("trelvane_in_another_case", "trelvane.EXE", REPLACES_TRELVANE),
        ("trelvane_by_a_way_round", "mods.d\\..\\Trelvane.exe", REPLACES_TRELVANE),
        ("in_mods", "mods.d\\report.txt", IN_MODS),
        ("in_mods_from_above", "..\\work\\mods.d\\report.txt", IN_MODS),
        ("in_a_new_folder_of_mods", "mods.d\\new\\report.txt", IN_MODS),
):
    scenario(f"report_path_that_is_a_slip_{name}", args=["--report", path], stdout=b"", exit=1,
             stderr_has="modcollect: the report " + path + why, also=trelvane_kept,
             **NOTHING_DONE)
scenario("report_path_that_is_the_tool_itself", exe_in_work=True,
         args=PerBuild("the tool's name on each build", posix=["--report", "modcollect"],
                       wine=["--report", "MODCOLLECT.EXE"]),
         stdout=b"", exit=1, stderr_has=" would replace the running program, modcollect itself", also=tool_kept,
         **NOTHING_DONE)


def device_copy_beside_the_working_folder(root, work):
    device = os.path.join(root, "device")
    shutil.copytree(SAMPLE_DEVICE, device)
    return device


# The device folder is known only to the emulated device linked into the
# Linux build; modcollect.exe asks its own device layer, which is RAPI.dll's
# loader, and a stand-in rapi.dll is not asked.
scenario("report_path_in_the_device_folder_is_a_slip", builds=("posix",),
         device=LaidOut(device_copy_beside_the_working_folder), args=["--report", "../device/mods.d/startup.mod"],
         stdout=b"", exit=1, trace=[], started=False, report_twin=False,
         stderr_has=" would lie in the folder that holds the device's files",
         also=lambda root, work: [] if tree_of(os.path.join(root, "device")) == SAMPLE_TREE
         else ["the device's files changed"])

# --no-follow-on: the collection and its report as usual, Trelvane.exe not
# started and none of its messages; the status is the collection's alone.
COLLECTED_ONLY = crlf(CONNECTING + "Success\n\n\n\\mods.d\\a.cfg\n")
scenario("no_follow_on_after_a_complete_collection", args=["--no-follow-on"], device=ONE_MODULE,
         stdout=COLLECTED_ONLY, mods={"a.cfg": b"a"}, started=False, report=ONE_MODULE_REPORT, report_exit=0)
scenario("no_follow_on_after_an_incomplete_collection", args=["--no-follow-on"],
         device=image(folder("mods.d", text("a.cfg", "a"), text("b.cfg", "b", fail="open"))),
         stdout=crlf(CONNECTING + "Success\n\n\n\\mods.d\\a.cfg\n\\mods.d\\b.cfg\nUnable to open Windows CE file"),
         mods={"a.cfg": b"a"}, started=False, exit=4, report_exit=4,
         report=report(copied("\\mods.d\\", "a.cfg", b"a"), file_entry("device-open-failed", "\\mods.d\\", "b.cfg")))
scenario("no_follow_on_without_a_connection", args=["--no-follow-on"], device=NO_DEVICE, stdout=FAILED_CONNECTION,
         trace=[INIT_FAILED], exit=2)
scenario("no_follow_on_with_a_failing_follow_on_program", args=["--no-follow-on"],
         probe_env={"MODCOLLECT_PROBE_EXIT": "3"}, device=ONE_MODULE, stdout=COLLECTED_ONLY, mods={"a.cfg": b"a"},
         started=False, report=ONE_MODULE_REPORT, report_exit=0)


# ---------------------------------------------------------------- the fault matrix

SCENARIOS.extend(FAULT_MATRIX)
