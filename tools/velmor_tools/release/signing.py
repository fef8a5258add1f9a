"""Authenticode signing (SHA-256) with the packager's key, through
osslsigncode, and the checks that tie each signed file to the unsigned one
it was made from. sign_folder signs a build's PE files (the programs and the
kit's DLLs) into its signed/ folder with the release ZIP made anew from
them; sign_one signs one file (an installer, an MSI).

The build's own files are never touched: the work happens in a private
folder outside it, which goes on every way a run can end (an error, or
SIGTERM, SIGHUP and SIGINT, which runner.stoppable turns into Stopped), and
signed/ is replaced whole, once the new one is complete. What a run
changed, up to wherever it was stopped, `Outcome` tells from the files
themselves."""

import contextlib
import hashlib
import os
import shutil
import subprocess
import tempfile

from .. import pe, release_zip
from . import cms
from .contents import (DETACHED_SUFFIX, SIGNED_FOLDER, SUMS, ReleaseZip, difference, pe_files_in,
                       read, release_zip_in, sums_text)
from .runner import TOOL_TIMEOUT, ReleaseError, last_error, unstoppable
from .settings import CA_FILE, TIMESTAMP_TIMEOUT, TIMESTAMP_URL

TIMESTAMP_VERIFIED = "Timestamp Server Signature verification: ok"


@contextlib.contextmanager
def private_folder():
    """A folder only we can read, outside the build, gone afterwards."""
    folder = tempfile.mkdtemp(prefix="velmor-sign-release-")
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _state(path):
    """What is at path: None, a file's digest, or a folder's files by
    their paths and digests."""
    if os.path.islink(path) or os.path.isfile(path):
        try:
            return hashlib.sha256(read(path)).hexdigest()
        except OSError:
            return "unreadable"
    if not os.path.isdir(path):
        return None
    state = {}
    for root, folders, files in os.walk(path):
        for name in folders + files:
            full = os.path.join(root, name)
            state[os.path.relpath(full, path)] = _state(full) if os.path.isfile(full) else "/"
    return state


class Outcome:
    """What a run changed at path (signed/, or the one file it signs),
    told from the files: their state when the run began against their
    state when it is asked."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.before = _state(self.path)

    def words(self):
        now = _state(self.path)
        if now == self.before:
            return "nothing changed"
        if now is None:
            return "%s is gone" % self.path
        if isinstance(now, dict):
            return ("%s holds the new signing, whole and checked (%d files: the signed files, "
                    "their detached signatures, the ZIP and %s)" % (self.path, len(now), SUMS)
                    if SUMS in now else "%s holds %d files" % (self.path, len(now)))
        return "%s is the signed file, checked" % self.path


# --- osslsigncode ------------------------------------------------------------

def _sign(settings, source, target, timestamp):
    options, password = settings.key.sign_options()
    command = ["osslsigncode", "sign"] + options + ["-h", "sha256"]
    timeout = TOOL_TIMEOUT
    if timestamp:
        command += ["-ts", settings.timestamp_url]
        timeout = settings.timestamp_timeout
    if os.path.exists(target):
        os.unlink(target)
    try:
        return settings.tools.run(command + ["-in", source, "-out", target], password,
                                  timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def verify(tools, path, trust_file):
    """osslsigncode's verification against trust_file; (passed, output)."""
    result = tools.run(["osslsigncode", "verify", "-CAfile", trust_file, "-TSA-CAfile", trust_file]
                       + tools.verify_options() + ["-in", path])
    output = (result.stdout + result.stderr).decode("utf-8", "replace")
    return result.returncode == 0 and "Signature verification: ok" in output, output


def verify_problem(output):
    for line in output.splitlines():
        if ("error" in line.lower() or "MISMATCH" in line or "failed" in line.lower()) \
                and "PKCS7_verify error" not in line:
            return line.strip()
    return "verification failed"


def extract_signature(tools, signed, target, pem=True):
    if os.path.exists(target):
        os.unlink(target)
    result = tools.run(["osslsigncode", "extract-signature"] + (["-pem"] if pem else [])
                       + ["-in", signed, "-out", target])
    return result.returncode == 0 and os.path.exists(target)


def attach_signature(tools, signature, unsigned, target, trust_file):
    """The unsigned file with the detached signature attached, as target.
    osslsigncode verifies the result and says so in its exit code; only the
    bytes count here, the signature is verified on its own."""
    if os.path.exists(target):
        os.unlink(target)
    tools.run(["osslsigncode", "attach-signature", "-sigin", signature, "-CAfile", trust_file,
               "-TSA-CAfile", trust_file, "-in", unsigned, "-out", target])
    return os.path.exists(target)


def remove_signature(tools, signed, target):
    if os.path.exists(target):
        os.unlink(target)
    result = tools.run(["osslsigncode", "remove-signature", "-in", signed, "-out", target])
    return result.returncode == 0 and os.path.exists(target)


def _why_not_back(unsigned, removed):
    """Why the signature removed does not give the unsigned program back."""
    try:
        program = pe.PeFile(unsigned)
    except pe.PeError:
        program = None
    if program is not None and program.checksum != program.computed_checksum():
        return ("its PE checksum field holds %#x where the file's checksum is %#x: signing "
                "writes the right one, so link it with the checksum (or mend the field)"
                % (program.checksum, program.computed_checksum()))
    if len(unsigned) % 8:
        return ("its length, %d bytes, is no multiple of 8: signing pads it, and the padding "
                "stays when the signature comes off" % len(unsigned))
    return difference(removed, unsigned)


# --- signing -------------------------------------------------------------

def sign_file(settings, source, target, work, trust_file, unsigned_must_return=False):
    """Signs source into target, with target and its detached signature
    (target + ".pem") in the private folder work, and checks them: the
    signature verifies (and carries a timestamp when a server is set), the
    detached signature attached to source gives target bit for bit, and with
    unsigned_must_return, the signature removed gives source bit for bit."""
    name = os.path.basename(source)
    result = _sign(settings, source, target, settings.timestamp_url is not None)
    if result is None or result.returncode != 0 or not os.path.exists(target):
        if settings.timestamp_url is not None:
            # Is it the server or the key? The same signing without a timestamp tells.
            probe = _sign(settings, source, os.path.join(work, "probe"), False)
            if probe is not None and probe.returncode == 0:
                if result is None:
                    why = "it did not answer within %g s (%s)" % (settings.timestamp_timeout,
                                                                 TIMESTAMP_TIMEOUT)
                else:
                    why = last_error(result)
                raise ReleaseError("%s: no timestamp from %s: %s" % (
                    TIMESTAMP_URL, settings.timestamp_url, why))
        raise ReleaseError("%s: osslsigncode could not sign %s with this key: %s" % (
            settings.key.setting, name, "no answer" if result is None else last_error(result)))
    shutil.copymode(source, target)

    passed, output = verify(settings.tools, target, trust_file)
    if not passed:
        raise ReleaseError(
            "%s: the signature of %s does not verify against the certificate's chain (%s can "
            "add the authorities it needs): %s" % (settings.key.setting, name, CA_FILE,
                                                   verify_problem(output)))
    if settings.timestamp_url is not None and TIMESTAMP_VERIFIED not in output:
        raise ReleaseError("%s: %s gave %s no timestamp that verifies (%s can add its "
                           "authority)" % (TIMESTAMP_URL, settings.timestamp_url, name, CA_FILE))
    signature = target + DETACHED_SUFFIX
    attached = os.path.join(work, "attached")
    if not extract_signature(settings.tools, target, signature):
        raise ReleaseError("%s: osslsigncode cannot take the signature out of it" % name)
    if not attach_signature(settings.tools, signature, source, attached, trust_file) \
            or read(attached) != read(target):
        raise ReleaseError("%s: its detached signature attached to the unsigned file does not "
                           "give the signed file" % name)
    if unsigned_must_return:
        # A release's PE file: its signature must be of the one shape that
        # check-release takes, its detached form as check-release reads it.
        try:
            der = cms.signature_of_pem(read(signature))
            if der != cms.pe_signature(read(target)):
                raise cms.SignatureProblem("its detached signature is not the one it carries")
            cms.Signature(der)
        except cms.SignatureProblem as problem:
            raise ReleaseError("%s: %s" % (name, problem))
        removed = os.path.join(work, "removed")
        if not remove_signature(settings.tools, target, removed):
            raise ReleaseError("%s: osslsigncode cannot take the signature off again" % name)
        if read(removed) != read(source):
            raise ReleaseError("%s: the signature removed does not give the unsigned file back: %s"
                               % (name, _why_not_back(read(source), read(removed))))
    return signature


def _write_trust(settings, work):
    path = os.path.join(work, "trust.pem")
    with open(path, "wb") as f:
        f.write(settings.trust())
    return path


def _put_in_place(staged, target):
    """staged (a file or a folder, in the private folder) as target: copied
    to a hidden name beside it first, then renamed over it, so that target
    is the old one or the new one, whole, and nothing else is left."""
    beside = os.path.join(os.path.dirname(target), ".%s.sign-release-%d"
                          % (os.path.basename(target), os.getpid()))
    aside = beside + ".previous"
    try:
        if os.path.isdir(staged):
            shutil.copytree(staged, beside)
            if os.path.lexists(target):
                os.rename(target, aside)
            os.rename(beside, target)
        else:
            shutil.copy2(staged, beside)
            os.replace(beside, target)
    except BaseException:
        if os.path.lexists(aside) and not os.path.lexists(target):
            os.rename(aside, target)
        raise
    finally:
        for leftover in (beside, aside):
            if os.path.isdir(leftover):
                shutil.rmtree(leftover, ignore_errors=True)
            elif os.path.lexists(leftover):
                os.unlink(leftover)


def sign_one(settings, source, target):
    """Signs one file (a program, an installer, an MSI) into target, which
    may be source itself; target is replaced only once the signed file has
    passed its checks. Returns the detached signature (PEM) as bytes."""
    source, target = os.path.abspath(source), os.path.abspath(target)
    if not os.path.isfile(source):
        raise ReleaseError("%s does not exist" % source)
    if not os.path.isdir(os.path.dirname(target)):
        raise ReleaseError("%s: its folder does not exist" % target)
    with private_folder() as work:
        trust = _write_trust(settings, work)
        staged = os.path.join(work, os.path.basename(target))
        detached = read(sign_file(settings, source, staged, work, trust))
        with unstoppable():
            _put_in_place(staged, target)
        return detached


# What sign-release writes into signed/: the PE files, their detached
# signatures, the release ZIP and SHA256SUMS over the rest.
def _signed_folder_names(binaries, zip_path):
    names = {SUMS}
    for binary in binaries:
        names |= {os.path.basename(binary), os.path.basename(binary) + DETACHED_SUFFIX}
    if zip_path:
        names.add(os.path.basename(zip_path))
    return names


def sign_folder(settings, folder):
    """Signs the PE files of folder (the programs and the kit's DLLs) into
    folder/signed/, each with its detached signature, with the release ZIP
    of folder (if there is one) written anew from them and its other files,
    and SHA256SUMS over them all. Nothing else in folder changes; an
    earlier signed/ is replaced whole once the new one is complete, and
    refused if it holds what sign-release does not write. Returns (signed
    PE files, signed ZIP or None)."""
    folder = os.path.abspath(folder)
    if not os.path.isdir(folder):
        raise ReleaseError("%s is no folder" % folder)
    binaries = pe_files_in(folder)
    if not any(binary.endswith(".exe") for binary in binaries):
        raise ReleaseError("%s holds no programs (*.exe): build them first" % folder)
    zip_path = release_zip_in(folder)
    final = os.path.join(folder, SIGNED_FOLDER)
    if os.path.lexists(final):
        if not os.path.isdir(final) or os.path.islink(final):
            raise ReleaseError("%s is no folder: move it away first" % final)
        foreign = sorted(set(os.listdir(final)) - _signed_folder_names(binaries, zip_path))
        if foreign:
            raise ReleaseError("%s holds %s, which sign-release does not write: move it away "
                               "first" % (final, ", ".join(foreign)))
    with private_folder() as work:
        trust = _write_trust(settings, work)
        release = ReleaseZip(zip_path) if zip_path else None
        if release is not None:
            _check_zip_matches(release, binaries)
        staged = os.path.join(work, SIGNED_FOLDER)
        os.mkdir(staged)
        signed = {}
        for binary in binaries:
            target = os.path.join(staged, os.path.basename(binary))
            sign_file(settings, binary, target, work, trust, unsigned_must_return=True)
            signed[os.path.basename(binary)] = read(target)
        if release is not None:
            new_zip = os.path.join(staged, os.path.basename(zip_path))
            release_zip.write(new_zip, release.with_pe_files(signed))
            written = ReleaseZip(new_zip)
            if written.pe_files != signed or written.sums_problem():
                raise ReleaseError("%s: the signed ZIP did not come out right" % zip_path)
        files = {name: read(os.path.join(staged, name)) for name in os.listdir(staged)}
        with open(os.path.join(staged, SUMS), "wb") as f:
            f.write(sums_text(files))
        with unstoppable():
            _put_in_place(staged, final)
    return ([os.path.join(final, os.path.basename(binary)) for binary in binaries],
            os.path.join(final, os.path.basename(zip_path)) if zip_path else None)


def _check_zip_matches(release, binaries):
    """The ZIP must hold the folder's PE files as built."""
    names = {os.path.basename(binary) for binary in binaries}
    if set(release.pe_files) != names:
        raise ReleaseError("%s holds %s, the folder %s: make the ZIP anew" % (
            release.path, ", ".join(sorted(release.pe_files)) or "no program",
            ", ".join(sorted(names))))
    for binary in binaries:
        name = os.path.basename(binary)
        if release.pe_files[name] != read(binary):
            raise ReleaseError("%s: its %s is not the one in %s: make the ZIP anew"
                               % (release.path, name, os.path.dirname(binary)))
