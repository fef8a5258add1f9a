"""The tables of a Windows Installer package, as msitools' msiinfo exports
them (the IDT text form: a line of column names, one of column types, one of
the table's name and keys, then a line a row, its columns split by tabs).
The one reader of them for the package recipes, the harness and the
installer tests."""

import subprocess


def _msiinfo(*arguments):
    return subprocess.run(["msiinfo"] + list(arguments), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, check=True).stdout


def tables(package):
    """The names of the tables the package has."""
    return _msiinfo("tables", package).split()


def rows(package, name):
    """A table's rows, each a list of its columns' texts; none for a table
    the package does not have. A package msiinfo cannot read raises
    CalledProcessError."""
    if name not in tables(package):
        return []
    # splitlines takes the lines' CR LF ends with it.
    return [line.split("\t") for line in _msiinfo("export", package, name).splitlines()[3:]]


def table(package, name):
    """A table's rows by their first column: {key: [the other columns]}."""
    return {row[0]: row[1:] for row in rows(package, name)}


def property_value(package, name):
    """The value of a property in the package's Property table; None for a
    property it does not set."""
    value = table(package, "Property").get(name)
    return value[0] if value else None
