"""The check of a release against a rebuild of the same sources.

A release is the rebuild with signatures added, and nothing else. So the
check takes each signature the release carries, holds it to the one form
a release's signature has, byte for byte as signing writes it
(cms.Signature: one signer record, whose certificate's own key proves it,
over the rebuilt program's digest; the signer's chain and no other
certificate; no unauthenticated attribute but one RFC 3161 timestamp;
every unsigned field as osslsigncode writes it; the signer and the
timestamp's server held to the rules sign-release signs by), attaches it
to the rebuilt file, and makes the release anew from the rebuild and
those signatures alone: each signed file, the detached signatures, the
ZIP (written canonically, as sign-release writes it) and SHA256SUMS. What
the release holds must be that, byte for byte; where it is not, the first
difference is named, and every file that is not part of the release,
missing or not the rebuild's is named too. When signers are pinned, each
signature's proven signer must be one of them. What was proven (the
signer, pinned or not, and the timestamp, or none) is the verdict.

Each file of a release is read once, into the check's own copy, which
everything (the comparisons, osslsigncode, the reading of its signature)
works on; nothing of it is read whole before its size is known to fit: a
file larger than the rebuild's (plus a signature) is refused unread, and
ZIP entries are unpacked one at a time up to that size (contents.Archive)."""

import argparse
import hashlib
import os
import re
import tempfile

from .. import release_zip
from .cms import (Certificate, Signature, SignatureProblem, day, pe_signature, pem_certificates,
                  pem_certificates_text, pem_signature, second, signature_of_pem)
from .contents import (DETACHED_SUFFIX, RELEASE_ZIP, SIGNATURE_LIMIT, SUMS, Archive, ReleaseZip,
                       TooLarge, ZipDamage, difference, folder_files, pe_files_in,
                       read, read_once, release_zip_in, sums_problem)
from .runner import ReleaseError, Tools, read_named_file
from .settings import system_certificates
from .signing import (TIMESTAMP_VERIFIED, attach_signature, remove_signature, verify,
                      verify_problem)

HEX = re.compile(r"^[0-9A-Fa-f]+$")
# What may stand between a fingerprint's hex pairs, and around it: colons,
# blanks, and the marks of writing direction that Windows' certificate
# dialog puts before a thumbprint copied from it.
FINGERPRINT_NOISE = re.compile("[:\\s\u200e\u200f]")
# The signer osslsigncode's verifier took, as it prints it.
VERIFIER_SIGNER = re.compile(r"Signer's certificate:\s*-+\s*Signer #0:.*?Serial\s*:\s*"
                             r"([0-9A-Fa-f]+)", re.S)
# Files named on the command line that are certificates, at most.
CERTIFICATE_FILE_LIMIT = 16 * 1024 * 1024
# A detached signature: its DER as base64 in lines.
PEM_LIMIT = 2 * SIGNATURE_LIMIT
SUMS_LIMIT = 1024 * 1024


def add_arguments(parser):
    """check-release's options and arguments."""
    parser.add_argument("--signer", action="append", default=[],
                        help="the signer's certificate or its SHA-256 fingerprint (repeatable)")
    parser.add_argument("--ca", help="more authorities (PEM) to verify the signatures against")
    parser.add_argument("--unsigned", action="store_true",
                        help="check an unsigned release: its PE files the rebuild's, unsigned")
    parser.add_argument("release", help="the release ZIP, or a folder of a release")
    parser.add_argument("rebuild", help="the folder of a fresh build (dist/)")


def pinned_fingerprints(pins):
    """The SHA-256 fingerprints of the pinned signers: each pin a fingerprint
    (64 hex digits, colons allowed) or a file of one certificate (PEM or
    DER). A file of several is refused: a chain would pin its authority
    too, and with it everyone the authority certifies."""
    fingerprints = {}
    for pin in pins:
        digits = FINGERPRINT_NOISE.sub("", pin)
        if HEX.match(digits) and len(digits) == 64:
            digits = digits.upper()
            fingerprints[":".join(digits[i:i + 2] for i in range(0, 64, 2))] = pin
            continue
        fingerprints.update(_pinned_file(pin, digits))
    return fingerprints


def _pinned_file(pin, digits):
    wanted = ("give the SHA-256 fingerprint the packager published (64 hex digits, colons "
              "allowed) or their certificate file")
    if not digits:
        raise ReleaseError("--signer: an empty pin: %s" % wanted)
    if not os.path.exists(pin) and HEX.match(digits):
        if len(digits) == 40:
            raise ReleaseError("--signer: %s is a SHA-1 thumbprint (40 hex digits), as Windows "
                               "shows it; %s" % (pin.strip(), wanted))
        raise ReleaseError("--signer: %s is %d hex digits, no SHA-256 fingerprint, and no file; "
                           "%s" % (pin.strip(), len(digits), wanted))
    if not os.path.exists(pin):
        raise ReleaseError("--signer: %s is neither a SHA-256 fingerprint nor a file; %s"
                           % (pin, wanted))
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
        raise ReleaseError("--signer: %s is neither a SHA-256 fingerprint nor a certificate "
                           "file; %s" % (pin, wanted))
    return {certificate.fingerprint: certificate.subject}


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Check:

    def __init__(self, rebuild, trust, pins, tools, work, unsigned=False):
        # The programs and the kit's DLLs, by name.
        self.rebuilt = {os.path.basename(path): read(path) for path in pe_files_in(rebuild)}
        if not any(name.endswith(".exe") for name in self.rebuilt):
            raise ReleaseError("%s holds no programs (*.exe): build them first" % rebuild)
        zip_path = release_zip_in(rebuild)
        self.rebuild_zip = ReleaseZip(zip_path) if zip_path else None
        if self.rebuild_zip is not None and self.rebuild_zip.pe_files != self.rebuilt:
            raise ReleaseError("%s: its programs and DLLs are not those of %s: make the ZIP anew"
                               % (zip_path, rebuild))
        self.rebuild = rebuild
        self.trust, self.pins, self.tools, self.work = trust, pins, tools, work
        self.unsigned = unsigned
        self.report, self.problems = [], []
        # Every signature that passed, by the label of its file.
        self.signatures = {}

    def fail(self, text):
        self.problems.append(text)

    def needs_rebuild_zip(self, release):
        """Refuses, first and alone, a release that cannot be made anew
        without the rebuild's ZIP when the rebuild has none."""
        if self.rebuild_zip is not None:
            return
        if os.path.isdir(release):
            files, _ = folder_files(release)
            signed_folder_names = set(self.rebuilt) | {name + DETACHED_SUFFIX
                                                      for name in self.rebuilt} | {SUMS}
            if set(files) <= signed_folder_names:
                return
        raise ReleaseError("%s holds no release ZIP (%s), which %s is made anew from: build it "
                           "with the programs (cmake --build --preset i686 writes it into dist/) "
                           "and check again" % (self.rebuild, RELEASE_ZIP, release))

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
        Returns its bytes, as read; a ZIP that cannot be unpacked raises
        ZipDamage."""
        name = os.path.basename(path)
        limit = self.zip_limit()
        data, size = read_once(path, limit)
        if data is None:
            raise ZipDamage("%s is %d bytes, more than a release ZIP of this rebuild can be (%d): "
                            "not read" % (name, size, limit))
        archive = Archive(data, name)
        top = self.rebuild_zip.top
        expected = sorted(self.rebuild_zip.files)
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
                if signed_files is not None:
                    # The folder's signed file, checked there: the whole
                    # ZIP's bytes hold this one to it.
                    continue
                remade[file_name] = self.check_program("%s: %s" % (name, file_name),
                                                       files[file_name], self.rebuilt[file_name])
            else:
                self.compare_file("%s: %s" % (name, file_name), file_name, files[file_name])
        self.compare_whole_zip(name, data, archive,
                               signed_files if signed_files is not None else remade,
                               "the detached signatures" if signed_files is not None
                               else "its signatures")
        return data

    def compare_whole_zip(self, name, data, archive, signed_files, signatures):
        """The ZIP byte for byte against the one the rebuild and the
        signatures make, the first difference named, with what the ZIP holds
        that a release ZIP does not."""
        odd = " [%s]" % "; ".join(archive.oddities) if archive.oddities else ""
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
        for name in sorted(expected & set(files) - {zip_name}):
            limit = self.file_limit(name)
            try:
                data, size = read_once(files[name], limit)
            except OSError as error:
                self.fail("%s: cannot be read as a plain file (%s)" % (
                    name, error.strerror or type(error).__name__))
                continue
            if data is None:
                self.fail("%s: %d bytes, more than it can be (%d): not read" % (name, size, limit))
            else:
                contents[name] = data
        remade = {}
        for name in sorted(set(self.rebuilt) & set(contents)):
            pem = name + DETACHED_SUFFIX
            remade[name] = self.check_program(
                name, contents[name], self.rebuilt[name],
                (pem, contents[pem]) if signed_folder and pem in contents else None)
        if not signed_folder:
            for name in sorted(set(contents) - set(self.rebuilt) - {SUMS}):
                self.compare_file(name, name, contents[name])
        zip_data = None
        if signed_folder and zip_name in files:
            try:
                zip_data = self.check_zip(files[zip_name], remade)
            except (ZipDamage, OSError) as damage:
                self.fail(str(damage) if isinstance(damage, ZipDamage) else "%s: cannot be "
                          "read as a plain file (%s)" % (zip_name, damage.strerror))
        if SUMS in contents:
            # The sums of the very bytes checked, the ZIP's too.
            listed = {name: data for name, data in contents.items() if name != SUMS}
            if zip_data is not None:
                listed[zip_name] = zip_data
            elif zip_name in files:
                listed = None
            problem = listed is not None and sums_problem(SUMS, listed, contents[SUMS])
            if problem:
                self.fail(problem)
            elif listed is not None:
                self.report.append("%s: the sums of every other file" % SUMS)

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
            return self.check_unsigned(label, released, rebuilt, detached)
        if self.unsigned:
            self.fail("%s: signed, where --unsigned checks an unsigned release: check it "
                      "without --unsigned" % label)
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
        # Where the signature's own reading failed, that says what is wrong.
        if signature is not None:
            self.check_signer(label, signature, rebuilt, passed, output)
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

    def check_unsigned(self, label, released, rebuilt, detached):
        if detached is not None:
            self.fail("%s: a detached signature of a file that carries none" % detached[0])
        if self.pins:
            self.fail("%s: not signed, where the signer is pinned" % label)
        elif not self.unsigned:
            self.fail("%s: not signed, where a signed release signs every PE file (for a "
                      "release unsigned on purpose, check with --unsigned)" % label)
        if released == rebuilt:
            self.report.append("%s: not signed; the rebuild, bit for bit" % label)
            return rebuilt
        self.fail("%s: not signed, and not the rebuild: %s"
                  % (label, difference(released, rebuilt)))
        return None

    def check_detached(self, label, der, name, data):
        """The detached signature (DER), held to the same form as the one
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
        faults = [signature.digest_problem(rebuilt)]
        if signature.timestamp is not None and TIMESTAMP_VERIFIED not in output:
            faults.append("its timestamp does not verify against the authorities")
        verifier = VERIFIER_SIGNER.search(output)
        if verifier and int(verifier.group(1), 16) != signer.x509.serial_number:
            faults.append("osslsigncode took the certificate of serial number %s for the "
                          "signer, where the signature's own signer is %s"
                          % (verifier.group(1), signer.subject))
        if not passed:
            faults.append("the signature does not verify: %s" % verify_problem(output))
        elif self.pins and signer.fingerprint not in self.pins:
            faults.append("signed by %s (SHA-256 %s), who is not the pinned signer"
                          % (signer.subject, signer.fingerprint))
        faults = [fault for fault in faults if fault]
        for fault in faults:
            self.fail("%s: %s" % (label, fault))
        if not faults:
            self.signatures[label] = signature
            self.report.append("%s: signed by %s (SHA-256 %s), %s; the signature verifies%s"
                               % (label, signer.subject, signer.fingerprint,
                                  timestamp_words(signature.timestamp),
                                  ", and the signer is the pinned one" if self.pins else ""))

    # --- what was proven ---

    def finish(self):
        """The faults of the release as a whole: a timestamp on some of its
        files and not on others, which signing never gives."""
        without = sorted(label for label, signature in self.signatures.items()
                         if signature.timestamp is None)
        if without and len(without) < len(self.signatures):
            # In a ZIP, its name once, before the files'.
            where = {label.rpartition(": ")[0] for label in without}
            lead = where.pop() + ": " if len(where) == 1 and "" not in where else ""
            self.fail("%s%s %s no timestamp, where the release's other signatures carry one: "
                      "sign-release timestamps every file or none" % (
                          lead, ", ".join(label[len(lead):] for label in without),
                          "carries" if len(without) == 1 else "carry"))

    def verdict(self):
        """What a check that passed proved: unsigned as asked, or the
        signer, pinned or not, and the timestamp, whose and when, or none."""
        if self.unsigned or not self.signatures:
            return "unsigned, as --unsigned asks: no signature checked"
        signers = {}
        for signature in self.signatures.values():
            signers.setdefault(signature.signer.fingerprint, signature.signer)
        who = " and ".join("%s (SHA-256 %s)" % (signer.subject, fingerprint)
                           for fingerprint, signer in signers.items())
        if self.pins:
            who += ", the pinned signer"
        else:
            who += ", but no signer pinned (--signer): only the chain to the authorities was " \
                   "checked, not who signed"
        stamps = [signature.timestamp for signature in self.signatures.values()]
        if stamps[0] is None:
            expiry = min(signer.not_after for signer in signers.values())
            when = ("no timestamp: the signatures stop verifying when the certificate expires "
                    "(%s)" % day(expiry))
        else:
            servers = sorted({stamp.server.subject for stamp in stamps})
            first, last = min(stamp.time for stamp in stamps), max(stamp.time for stamp in stamps)
            when = "timestamped by %s %s" % (" and ".join(servers), "at " + second(first)
                                             if first == last else "from %s to %s"
                                             % (second(first), second(last)))
        return "signed by %s; %s" % (who, when)


def timestamp_words(timestamp):
    if timestamp is None:
        return "no timestamp"
    return "timestamped by %s at %s" % (timestamp.server.subject, second(timestamp.time))


def check_release(release, rebuild, extra_ca=None, pins=(), tools=None, unsigned=False):
    """Checks a release (its ZIP, or a folder such as dist/signed or an
    unpacked ZIP) against a fresh build's folder (its programs and release
    ZIP), the signers pinned by `pins` (fingerprints or certificate files);
    with `unsigned`, as a release unsigned on purpose. Returns (report
    lines, problems, verdict); a release ZIP that cannot be unpacked, and a
    rebuild that cannot be compared with, raise ReleaseError."""
    tools = tools or Tools()
    if unsigned and pins:
        raise ReleaseError("--unsigned and --signer: an unsigned release has no signer to pin; "
                           "give one or the other")
    fingerprints = pinned_fingerprints(pins)
    with tempfile.TemporaryDirectory(prefix="velmor-check-release-") as work:
        trust = os.path.join(work, "trust.pem")
        with open(trust, "wb") as f:
            f.write(system_certificates())
            if extra_ca:
                certificates = pem_certificates(read_named_file(
                    "--ca", extra_ca, CERTIFICATE_FILE_LIMIT))
                if not certificates:
                    raise ReleaseError("--ca: %s holds no PEM certificate" % extra_ca)
                f.write(pem_certificates_text(certificates))
        check = Check(rebuild, trust, fingerprints, tools, work, unsigned)
        if not os.path.exists(release):
            raise ReleaseError("%s does not exist" % release)
        check.needs_rebuild_zip(release)
        if os.path.isdir(release):
            check.check_folder(release)
        else:
            try:
                check.check_zip(release)
            except OSError as error:
                raise ReleaseError("%s cannot be read as a plain file (%s)"
                                   % (release, error.strerror))
        check.finish()
    return check.report, check.problems, None if check.problems else check.verdict()


def run(arguments):
    """check-release with its parsed arguments: (report, problems, verdict)."""
    return check_release(arguments.release, arguments.rebuild, arguments.ca, arguments.signer,
                         unsigned=arguments.unsigned)


def argument_parser(**options):
    parser = argparse.ArgumentParser(prog="check-release", **options)
    add_arguments(parser)
    return parser
