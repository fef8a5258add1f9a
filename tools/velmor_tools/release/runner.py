"""What every release module shares: the fault a user can mend
(ReleaseError), the runner of the outside tools (osslsigncode, openssl)
with their output captured and a password handed over only through a
pipe, and the stopping signals turned into an exception so that every
cleanup runs."""

import contextlib
import os
import re
import signal
import subprocess

# Any tool run; only a timestamp server is expected to be slow.
TOOL_TIMEOUT = 300
STOPPING_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class ReleaseError(Exception):
    """A fault the user can mend; the message names the setting or file at fault."""


def read_named_file(setting, path, limit=None):
    """The bytes of the file a setting or an option names; with a limit,
    a larger file is refused unread."""
    try:
        with open(path, "rb") as f:
            if limit is not None and os.fstat(f.fileno()).st_size > limit:
                raise ReleaseError("%s: %s is larger than %d bytes, more than it can be" % (
                    setting, path, limit))
            data = f.read()
    except FileNotFoundError:
        raise ReleaseError("%s: %s does not exist" % (setting, path))
    except IsADirectoryError:
        raise ReleaseError("%s: %s is a folder, not a file" % (setting, path))
    except OSError as error:
        raise ReleaseError("%s: cannot read %s (%s)" % (setting, path, error.strerror))
    return data


# --- stopping --------------------------------------------------------------

class Stopped(Exception):
    """The run was stopped by a signal; `signal_number` says which."""

    def __init__(self, signal_number):
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


@contextlib.contextmanager
def stoppable():
    """SIGTERM, SIGHUP and SIGINT raise Stopped, so that every cleanup runs.
    The first one ends the run: the ones after it are ignored, to the end
    of the process, so that they cut short neither the cleanup nor the
    line that says what changed."""
    stopped = []

    def stop(signal_number, _frame):
        for number in STOPPING_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        stopped.append(signal_number)
        raise Stopped(signal_number)

    previous = {number: signal.signal(number, stop) for number in STOPPING_SIGNALS}
    try:
        yield
    finally:
        if not stopped:
            for number, handler in previous.items():
                signal.signal(number, handler)


@contextlib.contextmanager
def unstoppable():
    """The stopping signals held back until the block has ended: for the
    few renames that put a finished result in place. A signal that came
    meanwhile is raised as the block ends, after what it did."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING_SIGNALS)


# --- the outside tools -------------------------------------------------------

@contextlib.contextmanager
def _secret_pipe(secret):
    """The read end of a pipe that holds the secret and nothing more."""
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, secret)
        os.close(write_end)
        write_end = None
        yield read_end
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


class Tools:
    """osslsigncode and the like, run with their output captured and none
    of the hidden variables in their environment. In a command, "{fd}"
    stands for the password pipe's descriptor."""

    def __init__(self, hidden_variables=()):
        self.hidden = tuple(hidden_variables)
        self._osslsigncode_help = None

    def _environment(self):
        environment = {name: value for name, value in os.environ.items()
                       if name not in self.hidden}
        environment["LC_ALL"] = "C"
        return environment

    def run(self, command, password=None, timeout=TOOL_TIMEOUT):
        options = dict(capture_output=True, timeout=timeout, env=self._environment(),
                       stdin=subprocess.DEVNULL)
        try:
            if password is None:
                return subprocess.run(command, **options)
            with _secret_pipe(password) as fd:
                command = [part.replace("{fd}", str(fd)) for part in command]
                return subprocess.run(command, pass_fds=(fd,), **options)
        except FileNotFoundError:
            raise ReleaseError("%s is not installed (Debian package %s)" % (command[0], command[0]))

    def osslsigncode_knows(self, option):
        if self._osslsigncode_help is None:
            result = self.run(["osslsigncode", "-h"])
            self._osslsigncode_help = (result.stdout + result.stderr).decode("utf-8", "replace")
        return option in self._osslsigncode_help

    def verify_options(self):
        # Revocation lists would be fetched from the network; Windows checks
        # revocation itself when it runs the file.
        return ["-ignore-cdp"] if self.osslsigncode_knows("-ignore-cdp") else []


OPENSSL_ERROR = re.compile(r"^[0-9A-F]+:error:[0-9A-F]+:[^:]*:[^:]*:([^:]*):[^:]*:\d+:(.*)$")
# What osslsigncode prints beside the reason of a failure.
NOISE = re.compile(r"^(Failed|Succeeded|Connecting to .*|Use the \"-t\" option.*|PE checksum.*)$")
# Where a timestamp server's answer (or its absence) is told.
SERVER_WORDS = re.compile(r"HTTP|CURL|connect|refused|timed out|timestamp reply", re.I)


def last_error(result):
    """The line of a tool's output that says most about its failure."""
    lines = []
    for line in (result.stdout + result.stderr).decode("utf-8", "replace").splitlines():
        line = line.strip()
        match = OPENSSL_ERROR.match(line)
        if match:
            line = match.group(1) + (" (%s)" % match.group(2) if match.group(2) else "")
        if line and not NOISE.match(line):
            lines.append(line)
    for line in lines:
        if SERVER_WORDS.search(line):
            return line
    return lines[-1] if lines else "no output"
