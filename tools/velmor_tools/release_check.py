"""The check of a release against a rebuild of the same sources: every
file of the release must be one the rebuild makes (a program, the README, LICENSE,
SHA256SUMS; in a signed folder also each program's detached signature and
the release ZIP), nothing may be missing, each program is the rebuilt one
or that one signed, and, when signers are pinned, signed by one of them."""

import os
import re
import tempfile

from cryptography.hazmat.primitives.serialization import pkcs7

from . import der
from .code_signing import (TIMESTAMP_VERIFIED, attach_signature, extract_signature,
                           remove_signature, verify, verify_problem)
from .release_contents import (DETACHED_SUFFIX, RELEASE_ZIP, SUMS, ReleaseZip, difference,
                               folder_files, programs_in, read, release_zip_in, sums_problem)
from .signing_settings import (Certificate, ReleaseError, Tools, fingerprint, pem_certificates,
                               read_named_file, system_certificates)

FINGERPRINT = re.compile(r"^(?:[0-9A-Fa-f]{2}[:\s]?){31}[0-9A-Fa-f]{2}$")


def pinned_fingerprints(pins):
    """The SHA-256 fingerprints of the pinned signers: each pin a fingerprint
    (64 hex digits, colons allowed) or a certificate file (PEM or DER)."""
    fingerprints = {}
    for pin in pins:
        if FINGERPRINT.match(pin.strip()):
            digits = re.sub(r"[:\s]", "", pin).upper()
            fingerprints[":".join(digits[i:i + 2] for i in range(0, 64, 2))] = pin
            continue
        data = read_named_file("--signer", pin)
        blocks = pem_certificates(data) or [data]
        for block in blocks:
            try:
                certificate = Certificate(block)
            except ValueError:
                raise ReleaseError("--signer: %s is neither a SHA-256 fingerprint nor a "
                                   "certificate file" % pin)
            fingerprints[certificate.fingerprint] = certificate.subject
    return fingerprints


def signer_certificate(signature):
    """The certificate of the one signer of a PKCS#7 signature (DER): the
    one that its SignerInfo names by issuer and serial number."""
    issuer, serial = der.signer_identity(signature)
    for certificate in pkcs7.load_der_pkcs7_certificates(signature):
        if certificate.serial_number == serial and certificate.issuer.public_bytes() == issuer:
            return certificate
    raise der.DerError("the signer's certificate is not in the signature")


class Check:

    def __init__(self, rebuild, trust, pins, tools, work):
        self.rebuilt = {os.path.basename(path): read(path) for path in programs_in(rebuild)}
        if not self.rebuilt:
            raise ReleaseError("%s holds no programs (*.exe): build them first" % rebuild)
        zip_path = release_zip_in(rebuild)
        self.rebuild_zip = ReleaseZip(zip_path) if zip_path else None
        if self.rebuild_zip is not None and self.rebuild_zip.programs != self.rebuilt:
            raise ReleaseError("%s: its programs are not those of %s: make the ZIP anew"
                               % (zip_path, rebuild))
        self.trust, self.pins, self.tools, self.work = trust, pins, tools, work
        self.report, self.problems = [], []

    def fail(self, text):
        self.problems.append(text)

    # --- a release ZIP ---

    def check_zip(self, path):
        release = ReleaseZip(path)
        name = os.path.basename(path)
        if self.rebuild_zip is not None:
            expected = set(self.rebuild_zip.data)
        else:
            top = release.top + "/"
            expected = {top, top + SUMS} | {top + program for program in self.rebuilt}
        entries = set(release.data)
        for entry in sorted(entries - expected - {release.top + "/"}):
            self.fail("%s: %s is not part of the release" % (name, entry))
        for entry in sorted(expected - entries - {release.top + "/"}):
            self.fail("%s: %s is missing" % (name, entry))
        problem = release.sums_problem()
        if problem:
            self.fail(problem)
        else:
            self.report.append("%s: %s holds the sums of every other file" % (name, SUMS))
        for file_name, data in sorted(release.files.items()):
            if release.top + "/" + file_name not in expected or file_name == SUMS:
                continue
            if file_name in self.rebuilt:
                self.check_program("%s: %s" % (name, file_name), data, self.rebuilt[file_name],
                                   None)
            else:
                self.compare_file("%s: %s" % (name, file_name), file_name, data)

    def compare_file(self, label, file_name, data):
        """A file of the release that is no program: the rebuild's own."""
        if self.rebuild_zip is None:
            self.fail("%s: the rebuild has no release ZIP to compare it with" % label)
        elif data != self.rebuild_zip.files.get(file_name):
            self.fail("%s: not the rebuild's: %s" % (label, difference(
                data, self.rebuild_zip.files.get(file_name, b""))))
        else:
            self.report.append("%s: the rebuild's, bit for bit" % label)

    # --- a folder ---

    def check_folder(self, folder):
        files, others = folder_files(folder)
        for other in others:
            self.fail("%s: no plain file, and not part of the release" % other)
        texts = set(self.rebuild_zip.files) - set(self.rebuilt) - {SUMS} \
            if self.rebuild_zip is not None else set()
        zip_name = (os.path.basename(self.rebuild_zip.path) if self.rebuild_zip is not None
                    else None)
        foreign = set()
        for name in sorted(files):
            if name in self.rebuilt or name == SUMS or name in texts:
                continue
            if name.endswith(DETACHED_SUFFIX) and name[:-len(DETACHED_SUFFIX)] in self.rebuilt:
                continue
            if "/" not in name and re.fullmatch(RELEASE_ZIP.replace(".", r"\.").replace(
                    "*", r"[^/]+"), name) and zip_name in (None, name):
                continue
            self.fail("%s: not part of the release" % name)
            foreign.add(name)
        for name in sorted(set(self.rebuilt) - set(files)):
            self.fail("%s: missing" % name)
        if SUMS in files:
            data = {name: read(path) for name, path in files.items() if name != SUMS}
            problem = sums_problem(SUMS, data, read(files[SUMS]))
            if problem:
                self.fail(problem)
            else:
                self.report.append("%s: the sums of every other file" % SUMS)
        for name in sorted(set(self.rebuilt) & set(files)):
            detached = files.get(name + DETACHED_SUFFIX)
            self.check_program(name, read(files[name]), self.rebuilt[name], detached)
        for name in sorted(texts & set(files)):
            self.compare_file(name, name, read(files[name]))
        for name in sorted(files):
            if name.endswith(".zip") and "/" not in name and name not in foreign:
                self.check_zip(files[name])

    # --- a program ---

    def check_program(self, label, released, rebuilt, detached):
        work = self.work
        released_path = os.path.join(work, "released.exe")
        rebuilt_path = os.path.join(work, "rebuilt.exe")
        with open(released_path, "wb") as f:
            f.write(released)
        with open(rebuilt_path, "wb") as f:
            f.write(rebuilt)
        signature = os.path.join(work, "signature.der")
        if not extract_signature(self.tools, released_path, signature, pem=False):
            if self.pins:
                self.fail("%s: not signed, where the signer is pinned" % label)
            elif released == rebuilt:
                self.report.append("%s: not signed; the rebuild, bit for bit" % label)
            else:
                self.fail("%s: not signed, and not the rebuild: %s"
                          % (label, difference(released, rebuilt)))
            return
        passed, output = verify(self.tools, released_path, self.trust)
        timestamp = "timestamped" if TIMESTAMP_VERIFIED in output else "no timestamp"
        try:
            signer = signer_certificate(read(signature))
        except (der.DerError, ValueError) as error:
            self.fail("%s: its signature names no signer that can be read (%s)" % (label, error))
            return
        subject, print_ = signer.subject.rfc4514_string(), fingerprint(signer)
        if not passed:
            self.fail("%s: the signature does not verify: %s" % (label, verify_problem(output)))
        elif self.pins and print_ not in self.pins:
            self.fail("%s: signed by %s (SHA-256 %s), who is not the pinned signer"
                      % (label, subject, print_))
        else:
            self.report.append("%s: signed by %s (SHA-256 %s), %s; the signature verifies%s"
                               % (label, subject, print_, timestamp,
                                  ", and the signer is the pinned one" if self.pins else ""))
        removed = os.path.join(work, "removed.exe")
        if not remove_signature(self.tools, released_path, removed):
            self.fail("%s: osslsigncode cannot remove its signature" % label)
        elif read(removed) == rebuilt:
            self.report.append("%s: signature removed: the rebuild, bit for bit" % label)
        else:
            self.fail("%s: signature removed, it is not the rebuild: %s"
                      % (label, difference(read(removed), rebuilt)))
        if detached is None:
            detached = os.path.join(work, "signature.pem")
            extract_signature(self.tools, released_path, detached)
            which = "its signature"
        else:
            which = "the detached signature " + os.path.basename(detached)
        attached = os.path.join(work, "attached.exe")
        if attach_signature(self.tools, detached, rebuilt_path, attached, self.trust) and \
                read(attached) == released:
            self.report.append("%s: the rebuild with %s: the signed file, bit for bit"
                               % (label, which))
        else:
            self.fail("%s: the rebuild with %s is not the signed file" % (label, which))


def check_release(release, rebuild, extra_ca=None, pins=(), tools=None):
    """Checks a release (its ZIP, or a folder such as dist/signed or an
    unpacked ZIP) against a fresh build's folder (its programs and release
    ZIP), the signers pinned by `pins` (fingerprints or certificate files).
    Returns (report lines, problems)."""
    tools = tools or Tools()
    fingerprints = pinned_fingerprints(pins)
    with tempfile.TemporaryDirectory(prefix="velmor-check-release-") as work:
        trust = os.path.join(work, "trust.pem")
        with open(trust, "wb") as f:
            f.write(system_certificates())
            if extra_ca:
                certificates = b"".join(pem_certificates(read_named_file("--ca", extra_ca)))
                if not certificates:
                    raise ReleaseError("--ca: %s holds no PEM certificate" % extra_ca)
                f.write(certificates)
        check = Check(rebuild, trust, fingerprints, tools, work)
        if os.path.isdir(release):
            check.check_folder(release)
        elif os.path.isfile(release):
            check.check_zip(release)
        else:
            raise ReleaseError("%s does not exist" % release)
    return check.report, check.problems
