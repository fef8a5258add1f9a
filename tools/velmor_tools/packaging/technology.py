"""One installer technology, as a deployment tool drives it: the command
lines of its silent install and uninstall, the exit codes it documents, and
how its uninstall entry is found. nsis.py, inno.py and msi.py each give
one; a further technology is one more module with a Technology of its own,
named in TECHNOLOGIES (__init__.py)."""


class Technology:
    name = None
    # The silent install: {installer}, {settings}, {folder}.
    install = None
    # The kit's helper time limit as the install is given it: {seconds}.
    time_limit = None
    # The exit code of an install into a folder the system's code page cannot
    # spell, which the kit refuses.
    refused_exit = None
    # Whether its entry must carry a QuietUninstallString (a deployment tool
    # has no other silent way to remove it).
    needs_quiet_uninstall = True

    def check_package(self, path):
        """Raises kinds.BadPackage when the file cannot be driven."""

    def entry_name(self, path, new_entries):
        """The name of the package's key under the uninstall key, among the
        keys its install added."""
        return new_entries[0] if len(new_entries) == 1 else None

    def silent_uninstall(self, entry_name, values):
        """The command line a deployment tool removes the package with, from
        its uninstall entry's `values` (names in lower case); None when the
        entry offers none."""
        return values.get("quietuninstallstring")

    def package_problems(self, path):
        """What is wrong with the package as built, before any run."""
        return []
