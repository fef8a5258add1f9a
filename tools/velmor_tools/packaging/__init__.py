"""Installer packages driven as a deployment tool drives them: one driver
(driver.py) behind which each technology (nsis.py, inno.py, msi.py) says
its switches, exit codes and uninstall entry; kinds.py tells a file's
technology from its bytes; check.py takes a package through every path of
check-package."""

from .inno import Inno
from .msi import Msi
from .nsis import Nsis

TECHNOLOGIES = {technology.name: technology for technology in (Nsis, Inno, Msi)}

from .check import PATHS, PREFIXES, Report, check  # noqa: E402
from .kinds import BadPackage, kind  # noqa: E402
