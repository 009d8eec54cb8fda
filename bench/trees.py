"""Generated device folders for the benchmark.

A tree is drawn from a seed, so every run measures the same tree. Module
files hold real bytes, since the tool reads them; the other files are sparse,
since nothing reads them and they only have to be listed.
"""

import os
import random
from dataclasses import dataclass, field

MODULE_MARKER = "mods.d"
MAX_FILE_SIZE = 64 * 1024
DEVICE_BLOCK = 4096
# Deep enough for a real tree, shallow enough that every path fits the
# device's 259 units, so every directory is reached.
MAX_DEPTH = 12
# Sizes on and around the read boundaries, so the count of reads is checked
# where it can go wrong.
EDGE_SIZES = [0, 1, DEVICE_BLOCK - 1, DEVICE_BLOCK, DEVICE_BLOCK + 1, 2 * DEVICE_BLOCK, MAX_FILE_SIZE]
# Spellings of the marker as devices hold them; the tool compares without case.
MARKED_NAMES = ["mods.d", "MODS.D", "{}.Mods.D", "Mods.d.{}", "{}mods.d"]


@dataclass
class Tree:
    root: str
    directories: int = 0  # the root included
    files: int = 0
    module_sizes: list = field(default_factory=list)

    @property
    def entries(self):
        """Every entry a listing shows: all directories but the root, and all files."""
        return self.directories - 1 + self.files

    @property
    def module_bytes(self):
        return sum(self.module_sizes)


def module_file_calls(size):
    """Calls that copying one module file of this size needs: open, reads until one brings 0 bytes, close."""
    return 1 + (size + DEVICE_BLOCK - 1) // DEVICE_BLOCK + 1 + 1


def generate(root, directories, files, module_files, seed, copies=0):
    """Writes a device folder under root: `directories` directories (the root
    among them) and `files` files, `module_files` of them in module directories.
    With copies, root holds folders c0, c1, ... instead, each such a tree drawn
    from its own seed, so that a tree of n copies differs from one of a single
    copy in its size alone. File names are unique across the whole tree, so
    that a copy by bare name loses none."""
    if os.path.exists(root):
        raise FileExistsError(root)
    os.makedirs(root)
    tree = Tree(root=root, directories=1)
    if copies == 0:
        tree.directories = 0
        _fill(tree, root, directories, files, module_files, random.Random(seed), "")
        return tree
    for copy in range(copies):
        top = os.path.join(root, f"c{copy}")
        os.mkdir(top)
        _fill(tree, top, directories, files, module_files, random.Random(seed * 1000 + copy), f"{copy}_")
    return tree


def _fill(tree, root, directories, files, module_files, draw, prefix):
    paths = [root]
    depths = [0]
    is_module = [False]
    marked_every = 40
    for index in range(1, directories):
        while True:
            parent = draw.randrange(len(paths))
            if depths[parent] < MAX_DEPTH:
                break
        if index % marked_every == 0:
            name = draw.choice(MARKED_NAMES).format(index)
        else:
            name = f"d{index}"
        path = os.path.join(paths[parent], name)
        # A bare marker may repeat among siblings.
        while os.path.exists(path):
            path += "_"
        os.mkdir(path)
        paths.append(path)
        depths.append(depths[parent] + 1)
        is_module.append(is_module[parent] or MODULE_MARKER in name.lower())
    tree.directories += len(paths)

    module_dirs = [p for p, m in zip(paths, is_module) if m]
    plain_dirs = [p for p, m in zip(paths, is_module) if not m]
    if module_files > 0 and not module_dirs:
        raise ValueError("the tree holds no module directory")

    for number in range(module_files):
        size = EDGE_SIZES[number] if number < len(EDGE_SIZES) else draw.randint(0, MAX_FILE_SIZE)
        path = os.path.join(draw.choice(module_dirs), f"m{prefix}{number}.mod")
        with open(path, "wb") as out:
            out.write(draw.randbytes(size))
        tree.module_sizes.append(size)

    for number in range(files - module_files):
        path = os.path.join(draw.choice(plain_dirs), f"f{prefix}{number}.dat")
        with open(path, "wb") as out:
            out.truncate(draw.randint(0, MAX_FILE_SIZE))
    tree.files += files
