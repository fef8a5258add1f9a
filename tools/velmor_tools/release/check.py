"""The check of a release against a rebuild of the same sources.

A release is the rebuild with signatures added, and nothing else. So the
check takes each signature the release carries, holds it to the one shape
a release's signature has (cms.Signature: one signer record, whose
certificate's own key proves it, over the rebuilt program's digest; no
nested signature; no unauthenticated attribute but one RFC 3161
timestamp), attaches it to the rebuilt file, and makes the release anew
from the rebuild and those signatures alone: each signed file, the
detached signatures, the ZIP (written canonically, as sign-release writes
it) and SHA256SUMS. What the release holds must be that, byte for byte;
where it is not, the first difference is named, and every file that is
not part of the release, missing or not the rebuild's is named too. When
signers are pinned, each signature's proven signer must be one of them.

Nothing of a release is read whole before its size is known to fit: a
file larger than the rebuild's (plus a signature) is refused unread, and
ZIP entries are unpacked one at a time up to that size (contents.Archive)."""

import hashlib
import os
import re
import tempfile

from .. import release_zip
from .cms import (Certificate, Signature, SignatureProblem, pe_signature, pem_certificates,
                  pem_signature, signature_of_pem)
from .contents import (DETACHED_SUFFIX, RELEASE_ZIP, SIGNATURE_LIMIT, SUMS, Archive, ReleaseZip,
                       TooLarge, ZipDamage, difference, folder_files, pe_files_in, read,
                       release_zip_in, sums_problem)
from .runner import ReleaseError, Tools, read_named_file
from .settings import system_certificates
from .signing import (TIMESTAMP_VERIFIED, attach_signature, remove_signature, verify,
                      verify_problem)

FINGERPRINT = re.compile(r"^(?:[0-9A-Fa-f]{2}[:\s]?){31}[0-9A-Fa-f]{2}$")
# The signer osslsigncode's verifier took, as it prints it.
VERIFIER_SIGNER = re.compile(r"Signer's certificate:\s*-+\s*Signer #0:.*?Serial\s*:\s*"
                             r"([0-9A-Fa-f]+)", re.S)
# Files named on the command line that are certificates, at most.
CERTIFICATE_FILE_LIMIT = 16 * 1024 * 1024
# A detached signature: its DER as base64 in lines.
PEM_LIMIT = 2 * SIGNATURE_LIMIT
SUMS_LIMIT = 1024 * 1024


def pinned_fingerprints(pins):
    """The SHA-256 fingerprints of the pinned signers: each pin a fingerprint
    (64 hex digits, colons allowed) or a file of one certificate (PEM or
    DER). A file of several is refused: a chain would pin its authority
    too, and with it everyone the authority certifies."""
    fingerprints = {}
    for pin in pins:
        if FINGERPRINT.match(pin.strip()):
            digits = re.sub(r"[:\s]", "", pin).upper()
            fingerprints[":".join(digits[i:i + 2] for i in range(0, 64, 2))] = pin
            continue
        data = read_named_file("--signer", pin, CERTIFICATE_FILE_LIMIT)
        blocks = pem_certificates(data) or [data]
        if len(blocks) > 1:
            raise ReleaseError("--signer: %s holds %d certificates: a pin is the signer's own "
                               "certificate alone (a chain in it would pin its authority, and "
                               "everyone the authority certifies); give that one, or its "
                               "fingerprint" % (pin, len(blocks)))
        try:
            certificate = Certificate(blocks[0])
        except ValueError:
            raise ReleaseError("--signer: %s is neither a SHA-256 fingerprint nor a "
                               "certificate file" % pin)
        fingerprints[certificate.fingerprint] = certificate.subject
    return fingerprints


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Check:

    def __init__(self, rebuild, trust, pins, tools, work):
        # The programs and the kit's DLLs, by name.
        self.rebuilt = {os.path.basename(path): read(path) for path in pe_files_in(rebuild)}
        if not any(name.endswith(".exe") for name in self.rebuilt):
            raise ReleaseError("%s holds no programs (*.exe): build them first" % rebuild)
        zip_path = release_zip_in(rebuild)
        self.rebuild_zip = ReleaseZip(zip_path) if zip_path else None
        if self.rebuild_zip is not None and self.rebuild_zip.pe_files != self.rebuilt:
            raise ReleaseError("%s: its programs and DLLs are not those of %s: make the ZIP anew"
                               % (zip_path, rebuild))
        self.trust, self.pins, self.tools, self.work = trust, pins, tools, work
        self.report, self.problems = [], []

    def fail(self, text):
        self.problems.append(text)

    # --- how large a file of the release can be ---

    def zip_limit(self):
        base = (len(self.rebuild_zip.bytes) if self.rebuild_zip is not None
                else sum(len(data) for data in self.rebuilt.values()))
        return base + (len(self.rebuilt) + 1) * SIGNATURE_LIMIT

    def file_limit(self, file_name):
        """The most a file of the release of that path can hold; 0 for one
        the rebuild does not have."""
        if file_name in self.rebuilt:
            return len(self.rebuilt[file_name]) + SIGNATURE_LIMIT
        if file_name == SUMS:
            return SUMS_LIMIT
        if file_name.endswith(DETACHED_SUFFIX) and file_name[:-len(DETACHED_SUFFIX)] in \
                self.rebuilt:
            return PEM_LIMIT
        if self.rebuild_zip is not None and file_name in self.rebuild_zip.files:
            return len(self.rebuild_zip.files[file_name])
        if self.rebuild_zip is not None and file_name == os.path.basename(self.rebuild_zip.path):
            return self.zip_limit()
        return 0

    # --- a release ZIP ---

    def check_zip(self, path, signed_files=None):
        """A release ZIP: every entry the rebuild's, or its file signed,
        and the whole the ZIP that the rebuild and the signatures make.
        signed_files: the signed PE files of a signed folder, which its ZIP
        must hold; without, the signatures are those the ZIP carries.
        A ZIP that cannot be unpacked raises ZipDamage."""
        name = os.path.basename(path)
        size, limit = os.path.getsize(path), self.zip_limit()
        if size > limit:
            raise ZipDamage("%s is %d bytes, more than a release ZIP of this rebuild can be (%d): "
                            "not read" % (name, size, limit))
        data = read(path)
        archive = Archive(data, name)
        if self.rebuild_zip is not None:
            top = self.rebuild_zip.top
            expected = sorted(self.rebuild_zip.files)
        else:
            top = archive.entries[0].raw_name.split(b"/")[0].decode("cp437") \
                if archive.entries else ""
            expected = sorted(set(self.rebuilt) | {SUMS})
        # Unpacked first, each up to its size: a damaged entry ends the
        # check of this ZIP before anything else is said of it.
        files, too_large = {}, set()
        for file_name in expected:
            entry = archive.first(("%s/%s" % (top, file_name)).encode("ascii"))
            if entry is None:
                continue
            try:
                files[file_name] = archive.read(entry, self.file_limit(file_name))
            except TooLarge as problem:
                self.fail(str(problem))
                too_large.add(file_name)
        known = {("%s/%s" % (top, file_name)).encode("ascii") for file_name in expected}
        foreign = []
        for entry in archive.entries:
            if entry.raw_name not in known and entry.name not in foreign:
                foreign.append(entry.name)
                self.fail("%s: %s is not part of the release" % (name, entry.name))
        for file_name in expected:
            if file_name not in files and file_name not in too_large:
                self.fail("%s: %s/%s is missing" % (name, top, file_name))
        if SUMS in files:
            problem = sums_problem(name, {file_name: data for file_name, data in files.items()
                                          if file_name != SUMS}, files[SUMS])
            if problem:
                self.fail(problem)
            else:
                self.report.append("%s: %s holds the sums of every other file" % (name, SUMS))
        remade = {}
        for file_name in expected:
            if file_name not in files or file_name == SUMS:
                continue
            if file_name in self.rebuilt:
                remade[file_name] = self.check_program("%s: %s" % (name, file_name),
                                                       files[file_name], self.rebuilt[file_name])
            else:
                self.compare_file("%s: %s" % (name, file_name), file_name, files[file_name])
        self.compare_whole_zip(name, data, archive,
                               signed_files if signed_files is not None else remade,
                               "the detached signatures" if signed_files is not None
                               else "its signatures")

    def compare_whole_zip(self, name, data, archive, signed_files, signatures):
        """The ZIP byte for byte against the one the rebuild and the
        signatures make, the first difference named, with what the ZIP holds
        that a release ZIP does not."""
        odd = " [%s]" % "; ".join(archive.oddities) if archive.oddities else ""
        if self.rebuild_zip is None:
            self.fail("%s: the rebuild has no release ZIP to make it anew from%s" % (name, odd))
            return
        unmade = sorted(file_name for file_name in self.rebuilt
                        if signed_files.get(file_name) is None)
        if unmade:
            # Its own fault is told already; the ZIP is judged by its form.
            if odd:
                self.fail("%s: not written as the build writes a release ZIP:%s" % (name, odd))
            self.report.append("%s: not made anew, since %s could not be" % (
                name, ", ".join(unmade)))
            return
        unsigned = all(signed_files[file_name] == self.rebuilt[file_name]
                       for file_name in self.rebuilt)
        made = self.rebuild_zip.with_pe_files(signed_files)
        if hashlib.sha256(made).digest() == hashlib.sha256(data).digest() and not odd:
            if unsigned:
                self.report.append("%s: unsigned, the rebuild's ZIP, byte for byte" % name)
            else:
                self.report.append("%s: the ZIP that the rebuild and %s make, byte for byte "
                                   "(SHA-256 %s)" % (name, signatures,
                                                     hashlib.sha256(data).hexdigest()))
            return
        words = release_zip.difference(data, made)
        if unsigned:
            self.fail("%s: not the rebuild's ZIP: it %s%s" % (name, words, odd))
        else:
            self.fail("%s: not the ZIP that the rebuild and %s make: it %s%s"
                      % (name, signatures, words, odd))

    def compare_file(self, label, file_name, data):
        """A file of the release that is no PE file: the rebuild's own."""
        if self.rebuild_zip is None:
            self.fail("%s: the rebuild has no release ZIP to compare it with" % label)
        elif data != self.rebuild_zip.files.get(file_name):
            self.fail("%s: not the rebuild's: %s" % (label, difference(
                data, self.rebuild_zip.files.get(file_name, b""))))
        else:
            self.report.append("%s: the rebuild's, bit for bit" % label)

    # --- a folder ---

    def check_folder(self, folder):
        """A signed folder as sign-release writes it (the PE files, their
        detached signatures, the release ZIP and SHA256SUMS) or an unpacked
        release ZIP: every file of its kind must be there, and nothing else."""
        files, others = folder_files(folder)
        for other in others:
            self.fail("%s: no plain file, and not part of the release" % other)
        zip_name = os.path.basename(self.rebuild_zip.path) if self.rebuild_zip else None
        zip_pattern = RELEASE_ZIP.replace(".", r"\.").replace("*", r"[^/]+")
        detached = {name + DETACHED_SUFFIX for name in self.rebuilt}
        signed_kind = set(self.rebuilt) | detached | {SUMS} | ({zip_name} if zip_name else set())
        unpacked_kind = (set(self.rebuild_zip.files) if self.rebuild_zip is not None
                         else set(self.rebuilt) | {SUMS})
        signed_folder = any(name in detached or re.fullmatch(zip_pattern, name)
                            for name in files)
        expected = signed_kind if signed_folder else unpacked_kind
        for name in sorted(set(files) - expected):
            self.fail("%s: not part of the release" % name)
        for name in sorted(expected - set(files)):
            self.fail("%s: missing" % name)
        contents = {}
        for name in sorted(expected & set(files)):
            size, limit = os.path.getsize(files[name]), self.file_limit(name)
            if size <= limit:
                contents[name] = read(files[name])
            elif name != zip_name:
                self.fail("%s: %d bytes, more than it can be (%d): not read" % (name, size, limit))
        if SUMS in contents:
            problem = sums_problem(SUMS, {name: data for name, data in contents.items()
                                          if name != SUMS}, contents[SUMS])
            if problem:
                self.fail(problem)
            else:
                self.report.append("%s: the sums of every other file" % SUMS)
        remade = {}
        for name in sorted(set(self.rebuilt) & set(contents)):
            pem = name + DETACHED_SUFFIX
            remade[name] = self.check_program(
                name, contents[name], self.rebuilt[name],
                (pem, contents[pem]) if signed_folder and pem in contents else None)
        if not signed_folder:
            for name in sorted(set(contents) - set(self.rebuilt) - {SUMS}):
                self.compare_file(name, name, contents[name])
        elif zip_name in files:
            try:
                self.check_zip(files[zip_name], remade)
            except ZipDamage as damage:
                self.fail(str(damage))

    # --- a program ---

    def check_program(self, label, released, rebuilt, detached=None):
        """A PE file of the release: the rebuilt one, or that one with a
        signature attached. detached: (name, bytes) of its detached
        signature. Returns the rebuilt file with the release's signature
        attached (what the release must hold), or None where there is none."""
        try:
            der = pe_signature(released)
        except SignatureProblem as problem:
            self.fail("%s: %s" % (label, problem))
            return None
        if der is None:
            if detached is not None:
                self.fail("%s: a detached signature of a file that carries none" % detached[0])
            if self.pins:
                self.fail("%s: not signed, where the signer is pinned" % label)
            elif released == rebuilt:
                self.report.append("%s: not signed; the rebuild, bit for bit" % label)
                return rebuilt
            else:
                self.fail("%s: not signed, and not the rebuild: %s"
                          % (label, difference(released, rebuilt)))
            return None
        # What the release must hold is made from its detached signature
        # where it has one, else from the one the file carries.
        source = der
        if detached is not None:
            source = self.check_detached(label, der, *detached) or der
        try:
            signature = Signature(der)
        except SignatureProblem as problem:
            self.fail("%s: %s" % (label, problem))
            signature = None
        work = self.work
        released_path, rebuilt_path = (os.path.join(work, "released.exe"),
                                       os.path.join(work, "rebuilt.exe"))
        _write(released_path, released)
        _write(rebuilt_path, rebuilt)
        passed, output = verify(self.tools, released_path, self.trust)
        if signature is not None:
            self.check_signer(label, signature, rebuilt, passed, output)
        elif not passed:
            self.fail("%s: the signature does not verify: %s" % (label, verify_problem(output)))
        removed = os.path.join(work, "removed.exe")
        if not remove_signature(self.tools, released_path, removed):
            self.fail("%s: osslsigncode cannot remove its signature" % label)
        elif read(removed) == rebuilt:
            self.report.append("%s: signature removed: the rebuild, bit for bit" % label)
        else:
            self.fail("%s: signature removed, it is not the rebuild: %s"
                      % (label, difference(read(removed), rebuilt)))
        which = ("the detached signature " + os.path.basename(detached[0]) if detached is not None
                 else "its signature")
        signature_path, attached = (os.path.join(work, "signature.pem"),
                                    os.path.join(work, "attached.exe"))
        _write(signature_path, pem_signature(source))
        if not attach_signature(self.tools, signature_path, rebuilt_path, attached, self.trust):
            self.fail("%s: osslsigncode cannot attach its signature to the rebuild" % label)
            return None
        made = read(attached)
        if made == released:
            self.report.append("%s: the rebuild with %s: the signed file, bit for bit"
                               % (label, which))
        else:
            self.fail("%s: the rebuild with %s is not the signed file: %s" % (
                label, which, difference(released, made)))
        return made

    def check_detached(self, label, der, name, data):
        """The detached signature (DER), held to the same shape as the one
        the file carries, or None where it cannot be read."""
        try:
            detached = signature_of_pem(data)
        except SignatureProblem as problem:
            self.fail("%s: %s" % (name, problem))
            return None
        if detached != der:
            try:
                Signature(detached)
                why = "another signature"
            except SignatureProblem as problem:
                why = str(problem)
            self.fail("%s: not the signature %s carries: %s" % (name, label, why))
        return detached

    def check_signer(self, label, signature, rebuilt, passed, output):
        signer = signature.signer
        timestamp = "timestamped" if signature.timestamped else "no timestamp"
        problem = signature.digest_problem(rebuilt)
        if problem:
            self.fail("%s: %s" % (label, problem))
        if signature.timestamped and TIMESTAMP_VERIFIED not in output:
            self.fail("%s: its timestamp does not verify against the authorities" % label)
        verifier = VERIFIER_SIGNER.search(output)
        if verifier and int(verifier.group(1), 16) != signer.x509.serial_number:
            self.fail("%s: osslsigncode took the certificate of serial number %s for the signer, "
                      "where the signature's own signer is %s" % (
                          label, verifier.group(1), signer.subject))
        if not passed:
            self.fail("%s: the signature does not verify: %s" % (label, verify_problem(output)))
        elif self.pins and signer.fingerprint not in self.pins:
            self.fail("%s: signed by %s (SHA-256 %s), who is not the pinned signer"
                      % (label, signer.subject, signer.fingerprint))
        elif not problem:
            self.report.append("%s: signed by %s (SHA-256 %s), %s; the signature verifies%s"
                               % (label, signer.subject, signer.fingerprint, timestamp,
                                  ", and the signer is the pinned one" if self.pins else ""))


def check_release(release, rebuild, extra_ca=None, pins=(), tools=None):
    """Checks a release (its ZIP, or a folder such as dist/signed or an
    unpacked ZIP) against a fresh build's folder (its programs and release
    ZIP), the signers pinned by `pins` (fingerprints or certificate files).
    Returns (report lines, problems); a release ZIP that cannot be
    unpacked raises ReleaseError."""
    tools = tools or Tools()
    fingerprints = pinned_fingerprints(pins)
    with tempfile.TemporaryDirectory(prefix="velmor-check-release-") as work:
        trust = os.path.join(work, "trust.pem")
        with open(trust, "wb") as f:
            f.write(system_certificates())
            if extra_ca:
                certificates = b"".join(pem_certificates(read_named_file(
                    "--ca", extra_ca, CERTIFICATE_FILE_LIMIT)))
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
