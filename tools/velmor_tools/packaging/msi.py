"""Windows Installer: msiexec /i ... /qn, removed by its ProductCode (its
entry's own name), with no QuietUninstallString: msiexec /x is the silent way."""

import subprocess

from .. import msi_tables
from .kinds import BadPackage
from .technology import Technology


class Msi(Technology):
    name = "msi"
    install = 'msiexec.exe /i {installer} /qn{settings} "INSTALLDIR={folder}"'
    time_limit = " HELPERTIMELIMIT={seconds}"
    # ERROR_INSTALL_FAILURE
    refused_exit = 1603
    needs_quiet_uninstall = False

    def check_package(self, path):
        try:
            self.product_code(path)
        except (subprocess.CalledProcessError, KeyError, ValueError, StopIteration):
            raise BadPackage("%s is damaged: an OLE compound file whose Windows Installer "
                             "tables cannot be read" % path)

    @staticmethod
    def product_code(path):
        code = msi_tables.property_value(path, "ProductCode")
        if not code:
            raise ValueError("no ProductCode")
        return code

    def entry_name(self, path, new_entries):
        return self.product_code(path)

    def silent_uninstall(self, entry_name, values):
        return "msiexec.exe /x %s /qn" % entry_name

    def package_problems(self, path):
        """Every deferred start of a helper needs a rollback action scheduled
        before it (after the deferred action before it): a failure later in
        the install otherwise leaves that helper's registrations behind."""
        actions = msi_tables.table(path, "CustomAction")
        sequence = sorted((int(row[1]), name) for name, row in
                          msi_tables.table(path, "InstallExecuteSequence").items()
                          if name in actions and row[1].lstrip("-").isdigit())
        problems, rollback_since = [], False
        for _, name in sequence:
            kind = int(actions[name][0] or 0)
            if not kind & DEFERRED:
                continue
            if kind & ROLLBACK:
                rollback_since = True
            elif not kind & COMMIT:
                if actions[name][2] == "RunHelper" and not rollback_since:
                    problems.append("no rollback action for %s" % name)
                rollback_since = False
        return problems


# msidbCustomActionType: in the script, as rollback, as commit.
DEFERRED, ROLLBACK, COMMIT = 0x400, 0x100, 0x200
