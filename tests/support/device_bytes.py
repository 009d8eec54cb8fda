"""The bytes of a device file that an image gives by its size alone."""

_PATTERN = bytes(range(251))


def generated(size):
    """Byte k is k mod 251."""
    whole, rest = divmod(size, len(_PATTERN))
    return _PATTERN * whole + _PATTERN[:rest]
