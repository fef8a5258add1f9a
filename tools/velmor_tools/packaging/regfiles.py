"""A Wine prefix's registry as its files hold it (system.reg: HKLM,
user.reg: HKCU), read once the prefix's wine server has ended and written
them. Reading the files costs no Windows program run, each of which takes
seconds under QEMU."""

import os
import re

_KEY = re.compile(r"^\[(.*)\](?: \d+)?$")
_VALUE = re.compile(r'^(@|"(?:[^"\\]|\\.)*")=(?:str\(\d\):)?"((?:[^"\\]|\\.)*)"$')
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{1,4}|.)")
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}

# Each file, by the root its keys are relative to.
FILES = (("HKLM", "system.reg"), ("HKCU", "user.reg"))


def _unescape(text):
    def one(match):
        code = match.group(1)
        if code[0] == "x" and len(code) > 1:
            return chr(int(code[1:], 16))
        return _ESCAPES.get(code, code)
    return _ESCAPE.sub(one, text)


def parse(text, root):
    """{key in lower case: (key, {value name in lower case: text})}, every
    key named from `root` ("HKLM\\Software\\..."); only the text values."""
    keys, values = {}, None
    for line in text.splitlines():
        found = _KEY.match(line)
        if found:
            name = root + "\\" + _unescape(found.group(1))
            values = keys.setdefault(name.lower(), (name, {}))[1]
            continue
        found = _VALUE.match(line)
        if found and values is not None:
            name = "" if found.group(1) == "@" else _unescape(found.group(1)[1:-1])
            values[name.lower()] = _unescape(found.group(2))
    return keys


def read(prefix_path):
    """The prefix's keys, from both its files."""
    keys = {}
    for root, name in FILES:
        path = os.path.join(prefix_path, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                keys.update(parse(f.read(), root))
    return keys
