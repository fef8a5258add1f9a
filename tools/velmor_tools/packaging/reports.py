"""What check-package writes of a run: the table it prints, the JSON
report (--json) and the JUnit XML (--junit). Each run has an Outcome: how
it ended (the exit code, and why when no path ran), what it ran in, and the
paths' results when it got that far. Any warnings a path or the report
carries are shown too (and what the packager allowed, and notes): in the
table, in JSON, and in JUnit's system-out."""

import datetime
import json
import os
import re
import socket
import xml.etree.ElementTree as ET

# Exit codes: every path passed, a path failed, bad input, no Wine to run in.
PASSED, FAILED, BAD_INPUT, SETUP_FAILED = 0, 1, 2, 3
RESULTS = {PASSED: "passed", FAILED: "failed", BAD_INPUT: "bad input",
           SETUP_FAILED: "no wine"}
# The testcase that stands for a run that checked no path, so that a CI
# that reads the JUnit file sees an error where it would see no test.
UNCHECKED = {BAD_INPUT: "bad input", SETUP_FAILED: "wine set-up"}


class Outcome:
    """One run of check-package: `code` (an exit code above), `error` (why,
    for BAD_INPUT and SETUP_FAILED), `report` (check.Report, or None when no
    path ran), `seconds` (the whole run), `folders` ({prefix: installation
    folder}), `version` (the helpers' release) and `wine` ({"host": wine64's
    version, "32-bit": the 32-bit root's}; a value None when unknown)."""

    def __init__(self, package, code, error=None, report=None, seconds=0.0, folders=None,
                 version=None, wine=None, began=None):
        self.package, self.code, self.error, self.report = package, code, error, report
        self.seconds, self.folders = seconds, dict(folders or {})
        self.version, self.wine = version, dict(wine or {})
        self.began = began or datetime.datetime.now(datetime.timezone.utc)

    @property
    def paths(self):
        if self.report is None or self.code not in (PASSED, FAILED):
            return []
        return list(self.report.paths)

    @property
    def technology(self):
        return self.report.technology if self.report is not None else None

    @property
    def warnings(self):
        return list(getattr(self.report, "warnings", None) or [])


def _fields(path):
    """A path's result as a dict, whatever fields it has grown."""
    if hasattr(path, "_asdict"):
        return dict(path._asdict())
    return dict(vars(path))


def _plain(value):
    if isinstance(value, (list, tuple, set, frozenset)):
        return [_plain(item) for item in value]
    if isinstance(value, dict):
        return {str(key): _plain(item) for key, item in value.items()}
    return value


# What a path may carry beside its problems, which do not fail it, each
# with the word its lines begin with in the table and in JUnit's system-out.
REMARKS = (("warnings", "warning: "), ("allowed", "allowed: "), ("notes", "note: "))


def remarks(path):
    """A path's warnings, what the packager allowed and its notes, as lines
    that say which each is; none for a result without such fields."""
    return [label + line for field, label in REMARKS
            for line in getattr(path, field, None) or ()]


def as_json(outcome):
    paths = []
    for path in outcome.paths:
        fields = {key: _plain(value) for key, value in _fields(path).items()}
        fields["seconds"] = round(path.seconds, 1)
        paths.append(fields)
    found = {"package": outcome.package, "technology": outcome.technology,
             "passed": outcome.code == PASSED, "exit_code": outcome.code,
             "result": RESULTS.get(outcome.code, "failed"), "error": outcome.error,
             "seconds": round(outcome.seconds, 1), "folders": outcome.folders,
             "version": outcome.version, "wine": outcome.wine, "paths": paths}
    if outcome.warnings:
        found["warnings"] = outcome.warnings
    return found


def json_bytes(outcome):
    return (json.dumps(as_json(outcome), indent=1, ensure_ascii=False) + "\n").encode("utf-8")


def table(outcome):
    rows = [("path", "prefix", "result", "time", "what was wrong")]
    for p in outcome.paths:
        notes = list(p.problems) + remarks(p)
        rows.append((p.path, p.prefix, p.result, "%.0f s" % p.seconds, notes[0] if notes else ""))
        rows += [("", "", "", "", note) for note in notes[1:]]
    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[4]
             for row in rows]
    return "\n".join([line.rstrip() for line in lines]
                     + ["warning: " + w for w in outcome.warnings])


# What XML 1.0 cannot carry at all, not even escaped: a file name or a
# program's output in a problem may hold such a character.
_NOT_XML = re.compile("[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def _xml_text(text):
    return _NOT_XML.sub(lambda m: "\\x%02x" % ord(m.group()), str(text))


def _element(parent, tag, text=None, **attributes):
    element = ET.SubElement(parent, tag, {key: _xml_text(value)
                                          for key, value in attributes.items()
                                          if value is not None})
    if text is not None:
        element.text = _xml_text(text)
    return element


def junit(outcome):
    """The run as JUnit XML (bytes): one testcase per path and prefix,
    named by the path, its classname by the prefix."""
    paths = outcome.paths
    failures = sum(1 for p in paths if p.result != "passed")
    unchecked = UNCHECKED.get(outcome.code)
    errors = 1 if unchecked else 0
    tests = len(paths) + errors
    name = " ".join(["check-package"] + ([os.path.basename(outcome.package)]
                                         if outcome.package else []))
    counts = {"tests": str(tests), "failures": str(failures), "errors": str(errors),
              "time": "%.3f" % outcome.seconds}
    suites = ET.Element("testsuites", dict(counts, name="check-package"))
    suite = _element(suites, "testsuite", name=name, skipped="0",
                     timestamp=outcome.began.strftime("%Y-%m-%dT%H:%M:%S"),
                     hostname=socket.gethostname(), **counts)
    properties = _element(suite, "properties")
    shown = [("package", outcome.package), ("technology", outcome.technology),
             ("exit_code", outcome.code), ("result", RESULTS.get(outcome.code, "failed")),
             ("version", outcome.version)]
    shown += [("folder.%s" % prefix, folder) for prefix, folder in sorted(outcome.folders.items())]
    shown += [("wine.%s" % kind, version) for kind, version in sorted(outcome.wine.items())]
    for key, value in shown:
        if value is not None:
            _element(properties, "property", name=key, value=value)
    for p in paths:
        case = _element(suite, "testcase", classname="check-package.%s" % p.prefix, name=p.path,
                        time="%.3f" % p.seconds)
        if p.result != "passed":
            _element(case, "failure", "\n".join(p.problems),
                     message=p.problems[0] if p.problems else p.result, type=p.result)
        if remarks(p):
            _element(case, "system-out", "\n".join(remarks(p)))
    if unchecked:
        case = _element(suite, "testcase", classname="check-package", name=unchecked,
                        time="%.3f" % outcome.seconds)
        _element(case, "error", outcome.error or unchecked, message=outcome.error or unchecked,
                 type=RESULTS[outcome.code])
    if outcome.warnings:
        _element(suite, "system-out", "\n".join(outcome.warnings))
    ET.indent(suites)
    return ET.tostring(suites, encoding="utf-8", xml_declaration=True) + b"\n"


def write(path, data):
    """Writes `data` (bytes) whole or not at all: a run ended midway leaves
    no half report for a CI to read."""
    folder = os.path.dirname(os.path.abspath(path))
    part = os.path.join(folder, ".%s.%d.part" % (os.path.basename(path), os.getpid()))
    try:
        with open(part, "wb") as f:
            f.write(data)
        os.replace(part, path)
    finally:
        if os.path.exists(part):
            os.remove(part)
