"""The paths of one build tree, as its CMake wrote them into harness.json:
the Wine to run in, the programs under test, the Windows-side helper
programs and the test data. ctest names the file in VELMOR_HARNESS_CONFIG;
the tools name the tree."""

import functools
import json
import os

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TOOLS)
HARNESS = os.path.join(REPO, "tests", "harness")


class Config:

    def __init__(self, data, programs_dir=None):
        self.data = data
        self.tree = data["tree"]
        self.machine = data["machine"]
        # Which of the harness's Wines (velmor_tools.wine.WINES) the tree runs in.
        self.wine = data["wine"]
        self.wine_run = data["wine_run"]
        self.state = data["state"]
        self.programs = dict(data["programs"])
        if programs_dir is not None:
            self.programs = {name: os.path.join(programs_dir, os.path.basename(path))
                             for name, path in self.programs.items()}
        # The programs' link maps, by program: those of this tree's build,
        # or of the build that made the shipped files.
        self.maps = data.get("maps", {})
        self.helpers = data["helpers"]
        self.locales = data.get("locales", "")
        self.packages = data.get("packages", {})

    def with_state(self, state):
        """The same tree with Wine state of its own (a tool's, so that
        stopping its servers leaves a test run alone)."""
        other = Config(dict(self.data, state=state))
        other.programs = self.programs
        return other

    def helper(self, name):
        return self.helpers[name]

    @property
    def wine32(self):
        """Whether the programs run in the 32-bit Wine (in its own prefix or
        in a WOW64 one)."""
        return self.machine == "i686"

    def missing(self):
        """Every configured file that is not there."""
        paths = [self.wine_run] + list(self.programs.values()) + list(self.helpers.values())
        return [path for path in paths if not os.path.exists(path)]


def load(tree=None, programs_dir=None):
    """The configuration of `tree` (a build folder), or the one ctest names."""
    path = (os.path.join(tree, "harness.json") if tree is not None
            else os.environ.get("VELMOR_HARNESS_CONFIG", ""))
    if not path or not os.path.exists(path):
        raise RuntimeError("no harness configuration %r: run through ctest, or build the tree"
                           % path)
    with open(path, encoding="utf-8") as f:
        return Config(json.load(f), programs_dir)


def current():
    """The configuration of the test run: the tree that ctest names in
    VELMOR_HARNESS_CONFIG. The tools hand theirs over as an object."""
    return _load_named(os.environ.get("VELMOR_HARNESS_CONFIG", ""))


@functools.lru_cache(maxsize=None)
def _load_named(path):
    if not path or not os.path.exists(path):
        raise RuntimeError("no harness configuration %r: run through ctest, or build the tree"
                           % path)
    with open(path, encoding="utf-8") as f:
        return Config(json.load(f))
