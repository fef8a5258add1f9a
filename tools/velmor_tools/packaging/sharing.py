"""Wine state that parallel runs share (check-package's own cache, the
state folders it makes in a build tree, tools/iscc's): a lock file that
each run holds shared while it runs, and a second one that a run holds
alone while it makes what the runs share (the 32-bit Wine, the compiled
programs), so that a run never waits for another's paths. Only the last
run out ends the servers of the state folders, so that no run ends
another's prefixes under it."""

import contextlib
import fcntl
import os
import time

from .. import wine

LOCK = "runs.lock"
SETUP_LOCK = "setup.lock"


class Shared:
    """The runs' lock in `folder`, for the state folders `states`."""

    def __init__(self, folder, states):
        self.folder, self.states = folder, list(states)
        self._file = None

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        self._file = open(os.path.join(self.folder, LOCK), "a")
        fcntl.flock(self._file, fcntl.LOCK_SH)
        return self

    def __exit__(self, *_):
        self.leave()

    def leave(self):
        """Lets go; the servers end when no other run holds the lock. A run
        that finds another still in gets in no one's way: that one, or the
        last after it, ends them."""
        if self._file is None:
            return
        try:
            fcntl.flock(self._file, fcntl.LOCK_UN)
            try:
                fcntl.flock(self._file, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return
            for state in self.states:
                if os.path.isdir(state):
                    wine.stop_state(state)
        finally:
            self._file.close()
            self._file = None


@contextlib.contextmanager
def setting_up(folder, waiting=None):
    """One run at a time makes what the runs in `folder` share; the next
    finds it made. `waiting` is called when another run is at it."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, SETUP_LOCK), "a") as f:
        # Polled, not awaited: the thread that waits here must give up when
        # the run is ended.
        told = False
        while True:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if wine.refusing():
                    raise wine.Stopped("ended while waiting for %s" % folder)
                if waiting and not told:
                    waiting()
                    told = True
                time.sleep(0.2)
        yield
