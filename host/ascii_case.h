// Letter case as the tool's fixed rules compare it: the module directory
// marker and the device and short names of the host. The POSIX host's
// LCMapStringW falls back on it where the C library has no Unicode case data.
#pragma once

// No locale: only a to z fold, so every other byte or unit, 0x80 to 0xFF and
// the letters beyond ASCII among them, matches itself alone.
template <typename Unit>
constexpr Unit FoldAsciiLetter(Unit unit) {
    return (unit >= 'a' && unit <= 'z') ? static_cast<Unit>(unit - ('a' - 'A')) : unit;
}
