"""Folders on this machine as the tests compare them: every entry with its
size, and files written by Windows name."""

import os


def listing(root):
    """Every path below root with its size (None for a folder), relative and
    with backslashes; a link counts by its own size."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "\\")
            entries[relative] = (None if os.path.isdir(path) and not os.path.islink(path)
                                 else os.lstat(path).st_size)
    return entries


def write(root, name, text):
    path = os.path.join(root, *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
