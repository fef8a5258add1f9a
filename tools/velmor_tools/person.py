"""A run as a person sees it: the program started in its folder, the window
it shows read by the window probe (tools/windows/window_probe.cpp)
and closed the way a person closes it, and the checks of what the message
dialog and the error box must show."""

import os
import re
import subprocess
import tempfile

from . import behaviour, link_map, pe, wine

CLOSINGS = ("enter", "escape", "closebox")


def parse_probe(text, exit_code):
    """What the probe printed: caption, the controls' texts by kind, how the
    window was closed, the buttons pressed."""
    seen = {"exit": exit_code, "static": [], "button": [], "icon": [], "pressed": []}
    for line in text.splitlines():
        kind, _, value = line.rstrip("\r").partition("\t")
        value = wine.unescape(value)
        if kind == "Static":
            if value:
                seen["static"].append(value)
        elif kind == "Button":
            seen["button"].append(value)
        elif kind == "Icon":
            seen["icon"].append(value)
        elif kind == "pressed":
            seen["pressed"].append(value)
        else:
            seen[kind] = value
    return seen


class Probe:
    """The window probe, waiting in the background for a window of the
    caption; `close` is enter, escape, closebox, or a list of button labels
    to press in turn."""

    def __init__(self, caption, prefix, env=None, close="enter", timeout_ms=20000):
        # The probe prints what it reads in its own code page, the one the
        # program's windows show theirs in.
        self.out = tempfile.TemporaryFile("w+", encoding=wine.ansi_code_page(env),
                                          errors="replace")
        how = ["press"] + list(close) if isinstance(close, (list, tuple)) else [close]
        self.settings = prefix.settings
        self.process = wine.start([prefix.settings.helper("window_probe"), caption,
                                   str(timeout_ms)] + how,
                                  prefix=prefix.path, env=env, stdout=self.out,
                                  settings=prefix.settings)

    def shown_anything(self):
        self.out.flush()
        return os.fstat(self.out.fileno()).st_size > 0

    def finish(self, give_up=False, timeout=None):
        """What the probe saw, once it ended; with `give_up`, a probe that has
        found nothing yet is ended first."""
        if give_up and self.process.poll() is None and not self.shown_anything():
            self.process.kill()
        try:
            self.process.wait(timeout=timeout or wine.slow(self.settings))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.out.seek(0)
        seen = parse_probe(self.out.read(), self.process.returncode)
        self.out.close()
        return seen


def run_program(program, installation, prefix, env=None, dialog=None, close="enter",
                program_file=None):
    """Runs a program in the installation folder, as a person starts it.
    With `dialog`, the probe waits for a window of that caption, reads it and
    closes it the way `close` says. Returns the exit code and what the probe
    saw (None without `dialog`)."""
    probe = Probe(dialog, prefix, env, close) if dialog is not None else None
    try:
        result = prefix.run([program_file or prefix.settings.programs[program]], env=env,
                            cwd=installation.root)
    finally:
        # A window of the program holds the program until it is closed, so a
        # probe that has shown nothing by the program's end has found none
        # and will find none: no need to sit out its timeout.
        seen = probe.finish(give_up=True) if probe is not None else None
    return result.returncode, seen


# ---- what the windows must show ----

REPORT_HEAD = re.compile(r"^Exception (\w+) in Modul (.+) bei ([0-9A-F]{8})\.$")


def parse_report(text):
    """The error box's text: (exception, module, offset, the rest below the
    first line), or None when the first line is not the report's."""
    first, _, rest = text.partition("\n")
    match = REPORT_HEAD.match(first)
    if match is None:
        return None
    return match.group(1), match.group(2), int(match.group(3), 16), rest


def assert_message_dialog(test, seen, program, text, close="enter"):
    """The probe saw the program's message dialog with `text` and closed it
    the way `close` says."""
    test.assertEqual(seen["exit"], 0, "the probe did not close the dialog (%s): %s" % (close, seen))
    test.assertEqual(seen.get("closed"), close)
    test.assertEqual(seen.get("caption"), program)
    test.assertEqual(seen["static"], [text])
    test.assertEqual(seen["button"], [behaviour.MESSAGE_BUTTON])
    test.assertEqual(seen["icon"], [], "the message dialog shows no icon")


def assert_no_window(test, seen):
    test.assertNotEqual(seen["exit"], 0, "a window was shown: %s" % seen)


# The function each exception of the programs is raised from, as the link
# map names it: the error box's offset is the return address of the raising
# call, the failed start's in the launch step, the registry's in the reader.
RAISED_IN = {behaviour.EOSERROR: "velmor::RunLaunchStep(",
             behaviour.EREGISTRY: "velmor::RegistryReader::RaiseError("}


def assert_raised_in_own_code(test, offset, program, exception, settings=None):
    """The raise offset an error box shows lies in the program's own code,
    in the function that raises `exception` (RAISED_IN), which the program's
    link map names (the programs and maps of `settings`, by default the
    test run's)."""
    cfg = wine.given(settings)
    program_file = cfg.programs[program]
    image = pe.PeFile.read(program_file)
    test.assertLess(offset, image.size_of_image, "the offset lies past the program's image")
    text = [s for s in image.sections if s.name == ".text"]
    test.assertEqual(len(text), 1, image.sections)
    address, size = text[0].address, text[0].virtual_size
    test.assertTrue(text[0].characteristics & pe.IMAGE_SCN_CNT_CODE, image.sections)
    test.assertTrue(address <= offset < address + size,
                    "offset %08X outside .text %08X-%08X" % (offset, address, address + size))
    map_file = cfg.maps.get(program, "")
    test.assertTrue(os.path.exists(map_file), "no link map %r of %s" % (map_file, program_file))
    link = link_map.LinkMap.read(map_file)
    mapped = link.output_sections.get(".text")
    test.assertEqual((mapped.start - link.image_base, mapped.size) if mapped else None,
                     (address, text[0].raw_size),
                     "the link map %s is not that of %s" % (map_file, program_file))
    function = link.function_at(link.image_base + offset)
    test.assertTrue(function is not None and function.startswith(RAISED_IN[exception]),
                    "offset %08X lies in %s, not in %s" % (offset, function, RAISED_IN[exception]))


def error_box_message(test, seen, exception, program, button=True, module=None):
    """The probe saw the error box of an uncaught `exception` raised in
    `program`'s own code and closed it; gives its text below the first line.
    `button`: the box's button must read "OK" (the system labels it in the
    locale's language). `module`: the program's file name, where it runs
    under another name."""
    test.assertEqual(seen["exit"], 0, "the probe did not close the box: %s" % seen)
    test.assertEqual(seen.get("caption"), behaviour.ERROR_CAPTION)
    if button:
        test.assertEqual(seen["button"], [behaviour.MESSAGE_BUTTON])
        test.assertEqual(len(seen["icon"]), 1, "the error box shows the error icon: %s" % seen)
    test.assertEqual(len(seen["static"]), 1, seen)
    report = parse_report(seen["static"][0])
    test.assertIsNotNone(report, repr(seen["static"][0]))
    shown_exception, shown_module, offset, rest = report
    test.assertEqual((shown_exception, shown_module), (exception, module or program + ".exe"))
    assert_raised_in_own_code(test, offset, program, exception)
    return rest
