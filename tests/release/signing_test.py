#!/usr/bin/env python3
"""tools/sign-release and tools/check-release with an authority and
certificates of our own, made at test time in a temporary folder that the
test removes, on copies of the built programs, the kit's DLLs and the
release ZIP the build writes (never on dist/ itself). Where the tree builds
no kit DLL yet, a fixture DLL (fixtures/kit-dll.c) stands in for it, in
the release ZIP too, so that every path a DLL takes is taken.

    signing_test.py [-v] [TEST]      VELMOR_SIGNING_CONFIG names signing.json"""

import calendar
import contextlib
import hashlib
import io
import json
import os
import runpy
import shutil
import socket
import stat
import struct
import subprocess
import signal
import sys
import tempfile
import time
import unittest
import zipfile

from unittest import mock

from asn1crypto import cms as asn1_cms

from velmor_harness import hostile_releases, throwaway_authority
from velmor_tools import pe, release_zip as zip_writer
from velmor_tools.release import settings as signing_settings, signing
from velmor_tools.release.cms import pe_signature, pem_signature
from velmor_harness.throwaway_authority import (DAY, TimestampServer, authority, checked,
                                               osslsigncode_verify, run, signer_settings,
                                               timestamped, verified, write)

with open(os.environ["VELMOR_SIGNING_CONFIG"], encoding="utf-8") as f:
    CONFIG = json.load(f)
PROGRAMS = {os.path.basename(entry["file"]): entry for entry in CONFIG["programs"]}
FIXTURE_DLL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "kit-dll.c")
# The name the fixture DLL ships under.
FIXTURE_NAME = "velmor.dll"
SETTINGS = signing_settings.NAMES
# The variable the password is handed over in, where a test does so.
PASSWORD_VARIABLE = "VELMOR_TEST_SIGNING_PASSWORD"
def read(path):
    with open(path, "rb") as f:
        return f.read()


def tearDownModule():
    if _made is not None:
        shutil.rmtree(_made, ignore_errors=True)
    folder = throwaway_authority.authority_folder()
    throwaway_authority.remove_authority()
    assert folder is None or not os.path.exists(folder)


# --- the release copies --------------------------------------------------

def work_folder(name):
    folder = os.path.join(CONFIG["work"], name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


# A folder of this process's own, for the fixture DLL and the ZIP with it.
_made = None
_kit = None


def made_folder():
    global _made
    if _made is None:
        os.makedirs(CONFIG["work"], exist_ok=True)
        _made = tempfile.mkdtemp(prefix="made-", dir=CONFIG["work"])
    return _made


def kit_dlls():
    """The kit's DLLs as the tree builds them, by name -> file; where it
    builds none yet, the fixture DLL, built with the tree's compiler as
    the shipped files are linked (no runtime, no link timestamp)."""
    global _kit
    if _kit is None:
        if CONFIG["kit_dlls"]:
            _kit = {os.path.basename(path): path for path in CONFIG["kit_dlls"]}
        else:
            dll = os.path.join(made_folder(), FIXTURE_NAME)
            checked([CONFIG["cc"], "-Os", "-march=i386", "-nostdlib", "-nostartfiles", "-shared",
                     "-s", "-Wl,--entry,_DllEntry@12", "-Wl,--no-insert-timestamp",
                     "-Wl,--dynamicbase", "-Wl,--nxcompat", "-o", dll, FIXTURE_DLL])
            _kit = {FIXTURE_NAME: dll}
    return _kit


def binaries():
    """Every PE file of the release, by name -> file: the programs and the kit's DLLs."""
    return dict({name: entry["file"] for name, entry in PROGRAMS.items()}, **kit_dlls())


def release_zip():
    """The release ZIP as the build writes it; where the tree builds no kit
    DLL, written by the same writer from the same list with the fixture DLL
    added."""
    if CONFIG["kit_dlls"]:
        return CONFIG["release_zip"]
    path = os.path.join(made_folder(), os.path.basename(CONFIG["release_zip"]))
    if not os.path.exists(path):
        files = zip_writer.manifest_files(CONFIG["manifest"])
        files[FIXTURE_NAME] = read(kit_dlls()[FIXTURE_NAME])
        zip_writer.write(path, zip_writer.release_bytes(zip_writer.top_folder(path), files))
    return path


def built_programs(folder, with_zip=False):
    """A copy of the built programs and the kit's DLLs, as a rebuild gives
    them; with the unsigned release ZIP beside them, as the build leaves it."""
    os.makedirs(folder, exist_ok=True)
    for path in binaries().values():
        shutil.copy2(path, folder)
    if with_zip:
        shutil.copy2(release_zip(), folder)
    return folder


def release_folder(name, with_zip=True):
    """A copy of dist/ as the build leaves it."""
    return built_programs(os.path.join(work_folder(name), "dist"), with_zip)


def zip_in(folder):
    return os.path.join(folder, os.path.basename(release_zip()))


def snapshot(folder):
    """Every file and folder under folder: kind, mode and bytes."""
    state = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            state[os.path.relpath(path, folder)] = (
                info.st_mode, read(path) if stat.S_ISREG(info.st_mode) else None)
    return state


def environment(settings, path=None):
    environ = {name: value for name, value in os.environ.items()
               if name not in SETTINGS and name != PASSWORD_VARIABLE}
    environ.update(settings)
    if path:
        environ["PATH"] = path + os.pathsep + environ["PATH"]
    return environ


def sign_release(arguments, settings, path=None):
    return run([CONFIG["sign_release"]] + arguments, env=environment(settings, path))


def check_release(*arguments):
    return run([CONFIG["check_release"]] + list(arguments), env=environment({}))


# --- timestamp servers of our own ------------------------------------------

def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % s.getsockname()[1]


@contextlib.contextmanager
def silent_server():
    """A port that takes the connection and never answers."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen(8)
        yield "http://127.0.0.1:%d/" % s.getsockname()[1]


def tools_present():
    missing = [tool for tool in ("osslsigncode", "openssl") if not shutil.which(tool)]
    if missing:
        raise AssertionError("missing: %s (Debian packages of the same names)" % " ".join(missing))


def setUpModule():
    tools_present()


# --- the tests -------------------------------------------------------------

class SignedReleaseTest(unittest.TestCase):
    """A release signed with the packager's key, the password handed over in
    a variable that VELMOR_SIGN_PASSWORD_ENV names, openssl and osslsigncode
    seen through stand-ins that write down how they were started."""

    @classmethod
    def setUpClass(cls):
        cls.keys = authority()
        cls.folder = release_folder("signed_release")
        cls.rebuild = built_programs(os.path.join(CONFIG["work"], "signed_release", "rebuild"),
                                     with_zip=True)
        cls.stand_ins = tempfile.mkdtemp(prefix="stand-ins-", dir=cls.keys.folder)
        cls.started = os.path.join(cls.stand_ins, "started")
        for tool in ("openssl", "osslsigncode"):
            path = os.path.join(cls.stand_ins, tool)
            write(path, ('#!/bin/sh\n{ echo "== %s"; printf "%%s\\n" "$@"; echo "-- environment";'
                         ' env; } >>"%s"\nexec %s "$@"\n' % (tool, cls.started,
                                                          shutil.which(tool))).encode())
            os.chmod(path, 0o755)
        settings = signer_settings()
        del settings["VELMOR_SIGN_PASSWORD_FILE"]
        settings.update({"VELMOR_SIGN_PASSWORD_ENV": PASSWORD_VARIABLE,
                         PASSWORD_VARIABLE: cls.keys.password})
        cls.result = sign_release([cls.folder], settings, path=cls.stand_ins)
        if cls.result.returncode != 0:
            raise AssertionError(cls.result.stderr.decode())
        cls.signed = os.path.join(cls.folder, "signed")

    def test_each_signature_verifies_against_the_authority_only(self):
        for name in binaries():
            with self.subTest(program=name):
                result = osslsigncode_verify(os.path.join(self.signed, name))
                self.assertTrue(verified(result), result.stdout.decode()[-1500:])
                self.assertRegex(result.stdout, rb"Message digest algorithm\s*: SHA256")
                self.assertIn(b"Subject: /CN=Velmor Test Signer", result.stdout)
                others = run(["osslsigncode", "verify", "-in", os.path.join(self.signed, name)])
                self.assertFalse(verified(others))

    def test_the_built_programs_stay_and_the_signed_ones_go_beside(self):
        for name, path in binaries().items():
            self.assertEqual(read(os.path.join(self.folder, name)), read(path))
        # The unsigned ZIP too, byte for byte.
        self.assertEqual(read(zip_in(self.folder)), read(release_zip()))
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(list(binaries()) + ["signed", os.path.basename(release_zip())]))
        self.assertEqual(sorted(os.listdir(self.signed)),
                         sorted(list(binaries()) + [name + ".pem" for name in binaries()]
                                + [os.path.basename(release_zip()), "SHA256SUMS"]))
        sums = read(os.path.join(self.signed, "SHA256SUMS")).decode().splitlines()
        self.assertEqual(sums, ["%s  %s" % (hashlib.sha256(read(os.path.join(self.signed, name)))
                                            .hexdigest(), name)
                                for name in sorted(os.listdir(self.signed))
                                if name != "SHA256SUMS"])
        for name in binaries():
            self.assertTrue(read(os.path.join(self.signed, name + ".pem")).startswith(
                b"-----BEGIN PKCS7-----"))

    def test_the_zip_holds_the_signed_programs_and_their_sums(self):
        top = zip_writer.top_folder(release_zip()) + "/"
        with zipfile.ZipFile(release_zip()) as before, \
                zipfile.ZipFile(zip_in(self.signed)) as after:
            self.assertEqual(after.testzip(), None)
            self.assertEqual(before.namelist(), after.namelist())
            files = {name[len(top):]: after.read(name) for name in after.namelist()}
            for name in after.namelist():
                path = name[len(top):]
                if path in binaries():
                    self.assertEqual(files[path], read(os.path.join(self.signed, path)))
                elif path != "SHA256SUMS":
                    self.assertEqual(files[path], before.read(name))
        sums = files.pop("SHA256SUMS").decode()
        listed = dict(reversed(line.split("  ")) for line in sums.splitlines())
        # Every other file of the ZIP, sub-folders included: the programs,
        # the kit's DLLs, the README, the licence and the kit's files.
        self.assertEqual(sorted(listed), sorted(files))
        for name in ["README.md", "LICENSE", "kit/velmor-helpers.nsh"] + list(binaries()):
            self.assertIn(name, listed)
        self.assertEqual(sums.splitlines(),
                         ["%s  %s" % (listed[name], name) for name in sorted(listed)])
        for name, digest in listed.items():
            self.assertEqual(digest, hashlib.sha256(files[name]).hexdigest())

    def test_the_signature_comes_off_and_goes_back_on_bit_for_bit(self):
        work = tempfile.mkdtemp(dir=os.path.join(CONFIG["work"], "signed_release"))
        for name, path in binaries().items():
            with self.subTest(program=name):
                signed = os.path.join(self.signed, name)
                removed, attached = os.path.join(work, name), os.path.join(work, name + ".signed")
                checked(["osslsigncode", "remove-signature", "-in", signed, "-out", removed])
                self.assertEqual(read(removed), read(path))
                run(["osslsigncode", "attach-signature", "-sigin", signed + ".pem",
                     "-CAfile", self.keys.ca, "-in", os.path.join(self.rebuild, name),
                     "-out", attached])
                self.assertEqual(read(attached), read(signed))

    def test_check_release_passes_for_the_zip_and_for_the_signed_folder(self):
        for release in (zip_in(self.signed), self.signed):
            with self.subTest(release=os.path.basename(release)):
                result = check_release("--ca", self.keys.ca, release, self.rebuild)
                self.assertEqual(result.returncode, 0, result.stdout.decode())
                self.assertNotIn(b"FAILED", result.stdout)
                for name in binaries():
                    self.assertIn(("%s: signature removed: the rebuild, bit for bit"
                                   % name).encode(), result.stdout)
                    if release == self.signed:
                        self.assertIn(("%s: the rebuild with the detached signature %s.pem: the "
                                       "signed file, bit for bit" % (name, name)).encode(),
                                      result.stdout)
                for name in ("README.md", "kit/velmor-helpers.nsh", "kit/velmor-helpers.iss",
                             "kit/velmor-helpers.wxi"):
                    self.assertIn(("%s: the rebuild's, bit for bit" % name).encode(),
                                  result.stdout)
                self.assertIn(("%s: the ZIP that the rebuild and %s make, byte for byte"
                               % (os.path.basename(release_zip()),
                                  "the detached signatures" if release == self.signed
                                  else "its signatures")).encode(), result.stdout)
                # Without a pin it says what it did not check.
                self.assertIn(b"no signer pinned (--signer): only the chain", result.stdout)

    def test_a_file_changed_after_signing_fails(self):
        def flip(offset):
            return lambda data: data[:offset] + bytes([data[offset] ^ 1]) + data[offset + 1:]

        cases = [
            # (the file, what is changed, osslsigncode verify must fail too)
            (name, case, change, verify_fails)
            for name in ("velmor-cleanup.exe", sorted(kit_dlls())[0])
            for case, change, verify_fails in [
                ("a byte of the file", flip(os.path.getsize(binaries()[name]) // 2), True),
                ("a byte of the signature value", lambda data: flip(len(data) - 16)(data), True),
                ("a byte appended after the signature", lambda data: data + b"\0", False)]]
        for name, case, change, verify_fails in cases:
            with self.subTest(file=name, case=case):
                changed = os.path.join(work_folder("signed_release-changed"), "signed")
                shutil.copytree(self.signed, changed)
                path = os.path.join(changed, name)
                write(path, change(read(path)))
                if verify_fails:
                    self.assertFalse(verified(osslsigncode_verify(path)))
                result = check_release("--ca", self.keys.ca, changed, self.rebuild)
                self.assertEqual(result.returncode, 1, result.stdout.decode())
                failures = [line for line in result.stdout.decode().splitlines()
                            if "FAILED" in line]
                self.assertTrue(failures)
                self.assertTrue(all(name in line for line in failures), failures)

    def test_check_release_refuses_a_rebuild_that_differs(self):
        # The programs alone, signed, and a rebuild of them alone: no ZIP
        # on either side, whose own check would come first.
        work = work_folder("signed_release-other")
        rebuild = built_programs(os.path.join(work, "rebuild"))
        path = os.path.join(rebuild, "velmor-ffdshow-setup.exe")
        write(path, read(path)[:-1] + b"\1")
        release = os.path.join(work, "signed")
        shutil.copytree(self.signed, release, ignore=shutil.ignore_patterns("*.zip"))
        write(os.path.join(release, "SHA256SUMS"), zip_writer.sums_text({
            name: read(os.path.join(release, name)) for name in os.listdir(release)
            if name != "SHA256SUMS"}))
        result = check_release("--ca", self.keys.ca, release, rebuild)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"FAILED: velmor-ffdshow-setup.exe: signature removed, it is not the rebuild",
                      result.stdout)
        # The byte that differs, not the checksum field that moves with it.
        self.assertIn(("from byte %d on (section "
                       % (os.path.getsize(path) - 1)).encode(), result.stdout)
        self.assertNotIn(b"from byte 216", result.stdout)

    def test_the_audits_pass_on_the_signed_programs(self):
        for name, entry in PROGRAMS.items():
            program = os.path.join(self.signed, name)
            for audit in CONFIG["audits"]:
                command = [part.replace("{program}", program).replace("{map}", entry["map"])
                           for part in audit]
                self.assertIn(program, command)
                with self.subTest(program=name, audit=" ".join(map(os.path.basename, audit[:2]))):
                    result = run(command)
                    self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode())

    def test_the_password_stays_off_command_lines_and_out_of_files(self):
        password = self.keys.password.encode()
        started = read(self.started)
        self.assertIn(b"== osslsigncode\nsign\n", started)
        self.assertIn(b"-readpass\n/dev/fd/", started)
        # Neither on their command lines nor in their environment.
        self.assertNotIn(password, started)
        self.assertNotIn(password, self.result.stdout + self.result.stderr)
        for root, _, files in os.walk(os.path.join(CONFIG["work"], "signed_release")):
            for name in files:
                data = read(os.path.join(root, name))
                self.assertNotIn(password, data, name)
                self.assertNotIn(b"PRIVATE KEY", data, name)


class BadSettingsTest(unittest.TestCase):
    """Each fault stops the signing with one line that names the setting at
    fault, and leaves the folder, its ZIP and an earlier signing as they were."""

    @classmethod
    def setUpClass(cls):
        keys = cls.keys = authority()
        cls.good = signer_settings()
        cls.folder = release_folder("bad_settings")
        pair = {"VELMOR_SIGN_CERT": keys.signer_certificate,
                "VELMOR_SIGN_KEY": keys.encrypted(keys.signer_key),
                "VELMOR_SIGN_PASSWORD_FILE": keys.password_file}

        def p12(name, extensions, **dates):
            certificate, key = keys.issue(name, extensions, key=keys.signer_key, **dates)
            return {"VELMOR_SIGN_PKCS12": keys.pkcs12(name, certificate, key),
                    "VELMOR_SIGN_PASSWORD_FILE": keys.password_file}

        wrong_password = keys.path("wrong-password")
        write(wrong_password, b"not " + keys.password.encode() + b"\n")
        not_pkcs12 = keys.path("not-a-key.p12")
        write(not_pkcs12, b"-----BEGIN NOTHING-----\n")
        other_key = keys.key("other")
        another, _ = keys.issue("Velmor Test Signer other", "code_signing",
                                stem="bad-settings-other")
        with_another = keys.path("signer-with-another.pem")
        write(with_another, read(keys.signer_certificate) + read(another) + read(keys.ca))
        no_such = keys.path("no-such-file")
        cls.server = TimestampServer(answers=2)
        good = cls.good
        cls.cases = [
            # (case, settings, the setting named, words of the message)
            ("missing key file", dict(good, VELMOR_SIGN_PKCS12=no_such),
             "VELMOR_SIGN_PKCS12", "does not exist"),
            ("key file that is a folder", dict(good, VELMOR_SIGN_PKCS12=keys.folder),
             "VELMOR_SIGN_PKCS12", "is a folder"),
            ("key file that is no PKCS#12", dict(good, VELMOR_SIGN_PKCS12=not_pkcs12),
             "VELMOR_SIGN_PKCS12", "is not a PKCS#12 file"),
            ("wrong password from a file", dict(good, VELMOR_SIGN_PASSWORD_FILE=wrong_password),
             "VELMOR_SIGN_PASSWORD_FILE", "the password does not open"),
            ("wrong password from a variable",
             {"VELMOR_SIGN_PKCS12": good["VELMOR_SIGN_PKCS12"],
              "VELMOR_SIGN_PASSWORD_ENV": PASSWORD_VARIABLE, PASSWORD_VARIABLE: "wrong"},
             "VELMOR_SIGN_PASSWORD_ENV", "the password does not open"),
            ("no password", {"VELMOR_SIGN_PKCS12": good["VELMOR_SIGN_PKCS12"]},
             "VELMOR_SIGN_PKCS12", "needs a password"),
            ("password variable not set",
             {"VELMOR_SIGN_PKCS12": good["VELMOR_SIGN_PKCS12"],
              "VELMOR_SIGN_PASSWORD_ENV": PASSWORD_VARIABLE},
             "VELMOR_SIGN_PASSWORD_ENV", "which is not set"),
            ("missing password file", dict(good, VELMOR_SIGN_PASSWORD_FILE=no_such),
             "VELMOR_SIGN_PASSWORD_FILE", "does not exist"),
            ("encrypted key, wrong password", dict(pair, VELMOR_SIGN_PASSWORD_FILE=wrong_password),
             "VELMOR_SIGN_PASSWORD_FILE", "the password does not open"),
            ("key of another certificate", dict(pair, VELMOR_SIGN_KEY=other_key),
             "VELMOR_SIGN_KEY", "is not the key of the certificate"),
            ("certificate without its key",
             {"VELMOR_SIGN_CERT": keys.signer_certificate},
             "VELMOR_SIGN_CERT", "is set without VELMOR_SIGN_KEY"),
            ("expired certificate", p12("Expired", "code_signing", start=-10 * DAY, end=-DAY),
             "VELMOR_SIGN_PKCS12", "expired on"),
            ("certificate not valid yet", p12("Later", "code_signing", start=DAY, end=2 * DAY),
             "VELMOR_SIGN_PKCS12", "is valid only from"),
            ("certificate for web servers", p12("Server", "server"),
             "VELMOR_SIGN_PKCS12", "is not for code signing (extended key usage: TLS Web Server"),
            ("certificate with no purpose named", p12("Plain", "no_purpose"),
             "VELMOR_SIGN_PKCS12", "is not for code signing (extended key usage: none)"),
            ("certificate that may not sign", p12("No signatures",
                                                  "code_signing_without_digital_signature"),
             "VELMOR_SIGN_PKCS12", "may not sign (key usage without digital signature)"),
            ("the authority's own certificate",
             {"VELMOR_SIGN_PKCS12": keys.pkcs12("authority", keys.ca, keys.ca_key),
              "VELMOR_SIGN_PASSWORD_FILE": keys.password_file},
             "VELMOR_SIGN_PKCS12", "is an authority's (basic constraints CA:true)"),
            ("a certificate file with another signer's beside the chain",
             {"VELMOR_SIGN_CERT": with_another, "VELMOR_SIGN_KEY": keys.signer_key,
              "VELMOR_SIGN_NO_TIMESTAMP": "1"},
             "VELMOR_SIGN_CERT", "holds a certificate besides its signer's chain: CN=Velmor "
             "Test Signer other"),
            ("timestamp server at a closed port",
             timestamped(good, closed_port_url()),
             "VELMOR_SIGN_TIMESTAMP_URL", "no timestamp from http://127.0.0.1:"),
            ("timestamp server that fails the third program",
             dict(timestamped(good, cls.server.url), VELMOR_SIGN_CA_FILE=keys.ca),
             "VELMOR_SIGN_TIMESTAMP_URL", "no timestamp from " + cls.server.url),
            ("timestamp address that is not one", timestamped(good, "ftp://x/"),
             "VELMOR_SIGN_TIMESTAMP_URL", "is no http:// or https:// address"),
            # Without a timestamp a signature dies with the certificate: only
            # an explicit setting signs without one.
            ("no timestamp server, and no word that none is wanted",
             {name: value for name, value in good.items() if name != "VELMOR_SIGN_NO_TIMESTAMP"},
             "VELMOR_SIGN_TIMESTAMP_URL", "is not set"),
            ("a timestamp server and no timestamp at once", timestamped(
                dict(good, VELMOR_SIGN_NO_TIMESTAMP="1"), closed_port_url()) | {
                    "VELMOR_SIGN_NO_TIMESTAMP": "1"},
             "VELMOR_SIGN_TIMESTAMP_URL", "are both set"),
        ]
        if os.geteuid() != 0:
            unreadable = keys.path("unreadable.p12")
            shutil.copy(good["VELMOR_SIGN_PKCS12"], unreadable)
            os.chmod(unreadable, 0)
            cls.cases.append(("key file no one may read", dict(good, VELMOR_SIGN_PKCS12=unreadable),
                              "VELMOR_SIGN_PKCS12", "cannot read"))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assert_refused(self, folder, settings, setting, words, arguments=None):
        before = snapshot(folder)
        result = sign_release(arguments or [folder], settings)
        message = result.stderr.decode()
        self.assertEqual(result.returncode, 1, message)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(len(message.splitlines()), 1, message)
        self.assertTrue(message.startswith("sign-release: " + setting), message)
        self.assertIn(words, message)
        self.assertNotIn(self.keys.password, message)
        self.assertEqual(snapshot(folder), before)

    def test_each_fault_names_its_setting_and_changes_nothing(self):
        for case, settings, setting, words in self.cases:
            with self.subTest(case=case):
                self.assert_refused(self.folder, settings, setting, words)

    def test_a_server_that_never_answers_is_given_up_on(self):
        with silent_server() as url:
            self.assert_refused(self.folder, dict(timestamped(self.good, url),
                                                  VELMOR_SIGN_TIMESTAMP_TIMEOUT="2"),
                                "VELMOR_SIGN_TIMESTAMP_URL", "did not answer within 2 s")

    def test_a_failed_signing_keeps_the_earlier_one(self):
        folder = release_folder("bad_settings-earlier")
        first = sign_release([folder], self.good)
        self.assertEqual(first.returncode, 0, first.stderr.decode())
        server = TimestampServer(answers=2)
        try:
            self.assert_refused(folder, dict(timestamped(self.good, server.url),
                                             VELMOR_SIGN_CA_FILE=self.keys.ca),
                                "VELMOR_SIGN_TIMESTAMP_URL", "no timestamp from")
            self.assertEqual(server.requests, 3)
        finally:
            server.stop()

    def test_a_program_whose_signature_cannot_come_off_exactly_is_refused(self):
        # Signing pads a file to 8 bytes and writes the PE checksum, and
        # removing the signature keeps both: such a program would not come
        # back bit for bit. The message says which of the two it is.
        def with_checksum(data):
            mended = bytearray(data)
            program = pe.PeFile(data)
            struct.pack_into("<I", mended, program.checksum_offset, program.computed_checksum())
            return bytes(mended)

        def flipped(data):
            return data[:6000] + bytes([data[6000] ^ 1]) + data[6001:]

        cases = [
            ("three bytes appended, the checksum mended", lambda data: with_checksum(data + b"end"),
             "its length, %d bytes, is no multiple of 8"),
            ("three bytes appended, the checksum stale", lambda data: data + b"end",
             "its PE checksum field holds"),
            ("a byte of the code changed, the checksum stale", flipped,
             "its PE checksum field holds"),
        ]
        for case, change, words in cases:
            with self.subTest(case=case):
                folder = release_folder("bad_settings-padded", with_zip=False)
                path = os.path.join(folder, "velmor-cleanup.exe")
                write(path, change(read(path)))
                self.assert_refused(folder, self.good, "velmor-cleanup.exe",
                                    "the signature removed does not give the unsigned file "
                                    "back: " + (words % os.path.getsize(path)
                                                if "%d" in words else words))

    def test_a_zip_of_other_programs_is_refused(self):
        folder = release_folder("bad_settings-other-zip")
        path = os.path.join(folder, "velmor-ffdshow-remove.exe")
        write(path, read(path)[:-1] + b"\1")
        self.assert_refused(folder, self.good, zip_in(folder),
                            "its velmor-ffdshow-remove.exe is not the one in")


class NoKeyTest(unittest.TestCase):
    """Without a key nothing is signed and nothing changes, byte for byte."""

    def test_without_a_key_nothing_changes(self):
        folder = release_folder("no_key")
        before = snapshot(folder)
        others = {"VELMOR_SIGN_PASSWORD_FILE": "/no/such/file",
                  "VELMOR_SIGN_TIMESTAMP_URL": closed_port_url()}
        target = os.path.join(os.path.dirname(folder), "signed-copy.exe")
        for case, arguments, settings in [
                ("no setting at all", [folder], {}),
                ("settings, but no key", [folder], others),
                ("one file", ["--file", os.path.join(folder, "velmor-cleanup.exe"), target], {})]:
            with self.subTest(case=case):
                result = sign_release(arguments, settings)
                # Its own exit code: a release script tells a forgotten key
                # from a signing.
                self.assertEqual(result.returncode, 3, result.stderr.decode())
                self.assertIn(b"no signing key set", result.stdout)
                self.assertIn(b"nothing signed", result.stdout)
                self.assertEqual(snapshot(folder), before)
                self.assertFalse(os.path.exists(target))
        with zipfile.ZipFile(zip_in(folder)) as archive:
            self.assertEqual(read(zip_in(folder)), read(release_zip()))
            # What the list names, the kit's DLLs and SHA256SUMS.
            top = zip_writer.top_folder(release_zip()) + "/"
            self.assertEqual(sorted(archive.namelist()), sorted(
                {top + name for name, _ in zip_writer.read_manifest(CONFIG["manifest"])}
                | {top + name for name in kit_dlls()} | {top + "SHA256SUMS"}))


class TimestampTest(unittest.TestCase):
    """Signed with a timestamp from a server of our own."""

    @classmethod
    def setUpClass(cls):
        cls.keys = authority()
        cls.server = TimestampServer()
        cls.folder = release_folder("timestamp")
        result = sign_release([cls.folder], dict(timestamped(signer_settings(), cls.server.url),
                                                 VELMOR_SIGN_CA_FILE=cls.keys.ca))
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode())
        cls.untimestamped = release_folder("timestamp-none", with_zip=False)
        result = sign_release([cls.untimestamped], signer_settings())
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode())

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_every_program_carries_a_timestamp_that_verifies(self):
        self.assertEqual(self.server.requests, len(binaries()))
        for name in binaries():
            with self.subTest(program=name):
                result = osslsigncode_verify(os.path.join(self.folder, "signed", name))
                self.assertTrue(verified(result), result.stdout.decode()[-1500:])
                self.assertIn(b"Timestamp Server Signature verification: ok", result.stdout)

    def test_only_a_timestamped_signature_outlives_the_certificate(self):
        expiry = checked(["openssl", "x509", "-noout", "-enddate", "-in",
                          self.keys.signer_certificate]).stdout.decode().strip()
        after_expiry = DAY + calendar.timegm(time.strptime(expiry,
                                                           "notAfter=%b %d %H:%M:%S %Y GMT"))
        name = "velmor-ffdshow-setup.exe"
        later = ["-time", str(after_expiry)]
        self.assertTrue(verified(osslsigncode_verify(os.path.join(self.folder, "signed", name),
                                                     *later)))
        result = osslsigncode_verify(os.path.join(self.untimestamped, "signed", name), *later)
        self.assertFalse(verified(result))
        self.assertIn(b"certificate has expired", result.stdout + result.stderr)

    def test_the_last_line_names_the_signer_and_the_timestamp_or_its_absence(self):
        fingerprint = openssl_fingerprint(self.keys.signer_certificate)
        signer = "CN=Velmor Test Signer (SHA-256 %s), the pinned signer" % fingerprint
        times = sorted({token_time(os.path.join(self.folder, "signed", name))
                        for name in binaries()})
        stamped = "timestamped by CN=Velmor Test Timestamps " + (
            "at %s" % times[0] if len(times) == 1 else "from %s to %s" % (times[0], times[-1]))
        expiry = time.strptime(checked(["openssl", "x509", "-noout", "-enddate", "-in",
                                        self.keys.signer_certificate]).stdout.decode().strip(),
                               "notAfter=%b %d %H:%M:%S %Y GMT")
        unstamped = ("no timestamp: the signatures stop verifying when the certificate expires "
                     "(%s)" % time.strftime("%Y-%m-%d %H:%M UTC", expiry))
        rebuild = built_programs(os.path.join(CONFIG["work"], "timestamp", "rebuild"),
                                 with_zip=True)
        programs_alone = built_programs(os.path.join(CONFIG["work"], "timestamp", "programs"))
        for release, against, when in [
                (zip_in(os.path.join(self.folder, "signed")), rebuild, stamped),
                (os.path.join(self.untimestamped, "signed"), programs_alone, unstamped)]:
            with self.subTest(release=release):
                result = check_release("--ca", self.keys.ca, "--signer", fingerprint, release,
                                       against)
                self.assertEqual(result.returncode, 0, result.stdout.decode())
                self.assertEqual(result.stdout.decode().splitlines()[-1],
                                 "check-release: %s is the rebuild in %s, bit for bit; signed by "
                                 "%s; %s" % (release, against, signer, when))


def token_time(program):
    """The time of the timestamp a signed PE file carries, read here."""
    signer = asn1_cms.ContentInfo.load(pe_signature(read(program)))["content"]["signer_infos"][0]
    token = signer["unsigned_attrs"][0]["values"][0]
    return token["content"]["encap_content_info"]["content"].parsed["gen_time"].native.strftime(
        "%Y-%m-%d %H:%M:%S UTC")


class SingleFileTest(unittest.TestCase):
    """tools/sign-release --file IN OUT, for the installers and packages."""

    def test_one_file_into_another_and_in_place(self):
        work = work_folder("single_file")
        program = PROGRAMS["velmor-cleanup.exe"]["file"]
        source = os.path.join(work, "velmor-cleanup.exe")
        shutil.copy2(program, source)
        # An installer carries its data after the sections, its length no
        # multiple of 8: it is signed all the same.
        installer = os.path.join(work, "setup.exe")
        write(installer, read(program) + b"installer data")
        unsigned_installer = read(installer)
        for case, (given, target) in {
                "into another file": (source, os.path.join(work, "signed.exe")),
                "in place": (installer, installer)}.items():
            with self.subTest(case=case):
                result = sign_release(["--file", given, target], signer_settings())
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertTrue(verified(osslsigncode_verify(target)))
        self.assertEqual(sorted(os.listdir(work)),
                         ["setup.exe", "signed.exe", "velmor-cleanup.exe"])
        self.assertEqual(read(source), read(program))
        self.assertNotEqual(read(installer), unsigned_installer)

    def test_each_form_of_the_key_signs(self):
        p12 = signer_settings()["VELMOR_SIGN_PKCS12"]
        keys = authority()
        forms = {
            "PKCS#12, password from a file": {"VELMOR_SIGN_PKCS12": p12,
                                              "VELMOR_SIGN_PASSWORD_FILE": keys.password_file},
            "PKCS#12, password from a variable": {"VELMOR_SIGN_PKCS12": p12,
                                                  "VELMOR_SIGN_PASSWORD_ENV": PASSWORD_VARIABLE,
                                                  PASSWORD_VARIABLE: keys.password},
            "certificate and encrypted key": {"VELMOR_SIGN_CERT": keys.signer_certificate,
                                              "VELMOR_SIGN_KEY": keys.encrypted(keys.signer_key),
                                              "VELMOR_SIGN_PASSWORD_FILE": keys.password_file,
                                              "VELMOR_SIGN_CA_FILE": keys.ca},
            "certificate and plain key, no password": {
                "VELMOR_SIGN_CERT": keys.signer_certificate, "VELMOR_SIGN_KEY": keys.signer_key,
                "VELMOR_SIGN_CA_FILE": keys.ca},
        }
        work = work_folder("single_file-forms")
        for form, settings in forms.items():
            with self.subTest(form=form):
                target = os.path.join(work, "signed.exe")
                result = sign_release(["--file", PROGRAMS["velmor-ffdshow-remove.exe"]["file"],
                                       target], dict(settings, VELMOR_SIGN_NO_TIMESTAMP="1"))
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertTrue(verified(osslsigncode_verify(target)))
                os.unlink(target)

    def test_a_failed_signing_leaves_the_target_alone(self):
        work = work_folder("single_file-failed")
        target = os.path.join(work, "target.exe")
        write(target, b"what was there")
        result = sign_release(["--file", PROGRAMS["velmor-cleanup.exe"]["file"], target],
                              timestamped(signer_settings(), closed_port_url()))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"sign-release: VELMOR_SIGN_TIMESTAMP_URL"))
        self.assertEqual(os.listdir(work), ["target.exe"])
        self.assertEqual(read(target), b"what was there")


def zip_entries(path):
    with zipfile.ZipFile(path) as archive:
        return [(info, archive.read(info)) for info in archive.infolist()]


def rewrite_zip(source, target, change):
    """The ZIP with `change` made to its entries ({name: bytes}, in order),
    and its SHA256SUMS written anew to match, as someone who changed it
    would: only the comparison with the rebuild can catch it then."""
    entries = {info.filename: data for info, data in zip_entries(source)}
    top = next(iter(entries)).split("/", 1)[0] + "/"
    change(entries, top)
    files = {name[len(top):]: data for name, data in entries.items()
             if not name.endswith("/") and name != top + "SHA256SUMS"}
    entries[top + "SHA256SUMS"] = "".join(
        "%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
        for name, data in sorted(files.items())).encode()
    with zipfile.ZipFile(target, "w") as archive:
        for name, data in entries.items():
            archive.writestr(name, data)


def flipped(data):
    """data with one bit of its middle byte flipped."""
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 1]) + data[middle + 1:]


def openssl_fingerprint(certificate):
    """The certificate's SHA-256 fingerprint as openssl prints it."""
    text = checked(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                    certificate]).stdout.decode()
    return text.strip().split("=", 1)[1]


class ReleaseContentsTest(unittest.TestCase):
    """check-release holds every file of a release against the rebuild: a
    file added, removed or changed, of any kind, case or folder, fails with
    its name, in the ZIP and in the signed folder."""

    @classmethod
    def setUpClass(cls):
        cls.keys = authority()
        cls.folder = release_folder("contents")
        result = sign_release([cls.folder], signer_settings())
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode())
        cls.signed = os.path.join(cls.folder, "signed")
        cls.rebuild = built_programs(os.path.join(CONFIG["work"], "contents", "rebuild"),
                                     with_zip=True)

    def check(self, release, *options):
        return check_release("--ca", self.keys.ca, *options, release, self.rebuild)

    def assert_fails_naming(self, result, name):
        output = result.stdout.decode()
        self.assertEqual(result.returncode, 1, output)
        failures = [line for line in output.splitlines() if "FAILED" in line]
        self.assertTrue(any(name in line for line in failures), output)
        self.assertIn("is NOT the rebuild", output)

    def test_a_zip_with_a_file_added_removed_or_changed_fails(self):
        def add(name, data=b"MZ planted"):
            return lambda entries, top: entries.__setitem__(top + name, data)

        def remove(name):
            return lambda entries, top: entries.pop(top + name)

        def change(name):
            return lambda entries, top: entries.__setitem__(top + name,
                                                            entries[top + name] + b"\r\n")

        def rename(name, new):
            return lambda entries, top: entries.__setitem__(top + new, entries.pop(top + name))

        def flip(name):
            return lambda entries, top: entries.__setitem__(top + name, flipped(entries[top + name]))

        dll = sorted(kit_dlls())[0]

        cases = [
            # (case, the change, the name the failure must give)
            ("a DLL beside the programs", add("version.dll"), "version.dll"),
            ("a program in capitals", add("VELMOR-EXTRA.EXE"), "VELMOR-EXTRA.EXE"),
            ("a program in a subfolder", add("sub/evil.exe"), "sub/evil.exe"),
            ("a program renamed to capitals", rename("velmor-cleanup.exe", "VELMOR-CLEANUP.EXE"),
             "VELMOR-CLEANUP.EXE"),
            ("a program gone", remove("velmor-ffdshow-remove.exe"), "velmor-ffdshow-remove.exe"),
            ("the README changed", change("README.md"), "README.md"),
            ("the README gone", remove("README.md"), "README.md"),
            ("a kit file changed", change("kit/velmor-helpers.nsh"), "kit/velmor-helpers.nsh"),
            ("a kit file gone", remove("kit/velmor-helpers.wxi"), "kit/velmor-helpers.wxi"),
            ("a kit file added", add("kit/extra.nsh", b"!macro Extra\r\n!macroend\r\n"),
             "kit/extra.nsh"),
            ("a kit file moved to the top", rename("kit/velmor-helpers.iss", "velmor-helpers.iss"),
             "velmor-helpers.iss"),
            ("a guide added", add("docs/extra.md", b"# Extra\n"), "docs/extra.md"),
            ("the DLL changed", flip(dll), dll),
            ("the DLL gone", remove(dll), dll),
        ]
        work = work_folder("contents-zips")
        signed_zip = zip_in(self.signed)
        self.assertEqual(self.check(signed_zip).returncode, 0)
        for case, mutation, name in cases:
            with self.subTest(case=case):
                changed = os.path.join(work, os.path.basename(signed_zip))
                rewrite_zip(signed_zip, changed, mutation)
                self.assert_fails_naming(self.check(changed), name)

    def test_a_signed_folder_with_a_file_added_removed_or_changed_fails(self):
        dll = sorted(kit_dlls())[0]
        cases = [
            ("a DLL beside the programs", "evil.dll", lambda folder: write(
                os.path.join(folder, "evil.dll"), b"MZ planted")),
            ("a program in capitals", "VELMOR-EXTRA.EXE", lambda folder: shutil.copy(
                os.path.join(folder, "velmor-cleanup.exe"),
                os.path.join(folder, "VELMOR-EXTRA.EXE"))),
            ("a program in a subfolder", "sub/evil.exe", lambda folder: (
                os.mkdir(os.path.join(folder, "sub")),
                write(os.path.join(folder, "sub", "evil.exe"), b"MZ"))),
            ("a text file", "notes.txt", lambda folder: write(os.path.join(folder, "notes.txt"),
                                                              b"hello\r\n")),
            ("a program gone", "velmor-ffdshow-setup.exe", lambda folder: os.remove(
                os.path.join(folder, "velmor-ffdshow-setup.exe"))),
            ("the sums of another folder", "SHA256SUMS", lambda folder: write(
                os.path.join(folder, "SHA256SUMS"), read(os.path.join(folder, "SHA256SUMS"))
                + b"0" * 64 + b"  velmor-old.exe\n")),
            ("the DLL changed", dll, lambda folder: write(
                os.path.join(folder, dll), flipped(read(os.path.join(folder, dll))))),
            ("the DLL gone", dll, lambda folder: os.remove(os.path.join(folder, dll))),
            ("a kit file that is not the rebuild's", "kit/velmor-helpers.nsh", lambda folder: (
                os.mkdir(os.path.join(folder, "kit")),
                write(os.path.join(folder, "kit", "velmor-helpers.nsh"), b"!macro Other\r\n"))),
        ]
        for case, name, mutation in cases:
            with self.subTest(case=case):
                changed = os.path.join(work_folder("contents-folder"), "signed")
                shutil.copytree(self.signed, changed)
                mutation(changed)
                self.assert_fails_naming(self.check(changed), name)

    def test_an_unpacked_zip_with_a_file_added_removed_or_changed_fails(self):
        def mend_sums(top):
            """SHA256SUMS written anew over the folder's files, as someone
            who changed them would."""
            files = {}
            for root, _, names in os.walk(top):
                for name in names:
                    path = os.path.join(root, name)
                    files[os.path.relpath(path, top).replace(os.sep, "/")] = read(path)
            del files["SHA256SUMS"]
            write(os.path.join(top, "SHA256SUMS"), "".join(
                "%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                for name, data in sorted(files.items())).encode())

        def change(name, old, new):
            def mutation(top):
                path = os.path.join(top, name)
                write(path, read(path).replace(old, new, 1))
            return mutation

        def remove(name):
            return lambda top: os.remove(os.path.join(top, name))

        def add(name, data):
            def mutation(top):
                os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
                write(os.path.join(top, name), data)
            return mutation

        dll = sorted(kit_dlls())[0]
        cases = [
            # (case, the change, the name the failure must give)
            ("the README changed", change("README.md", b"Velmor", b"Velmar"), "README.md"),
            ("a kit file changed", change("kit/velmor-helpers.nsh", b"!", b"; !"),
             "kit/velmor-helpers.nsh"),
            ("a kit file gone", remove("kit/velmor-helpers.iss"), "kit/velmor-helpers.iss"),
            ("a kit file added", add("kit/extra.iss", b"[Code]\r\n"), "kit/extra.iss"),
            ("a guide added", add("docs/extra.md", b"# Extra\n"), "docs/extra.md"),
            ("the licence gone", remove("LICENSE"), "LICENSE"),
            ("the DLL gone", remove(dll), dll),
        ]
        unpacked = work_folder("contents-unpacked")
        with zipfile.ZipFile(zip_in(self.signed)) as archive:
            archive.extractall(unpacked)
        top = os.path.join(unpacked, os.listdir(unpacked)[0])
        self.assertEqual(self.check(top).returncode, 0, self.check(top).stdout.decode())
        for case, mutation, name in cases:
            with self.subTest(case=case):
                changed = os.path.join(work_folder("contents-unpacked-changed"), "top")
                shutil.copytree(top, changed)
                mutation(changed)
                mend_sums(changed)
                self.assert_fails_naming(self.check(changed), name)

    def test_a_zip_not_written_as_the_build_writes_it_fails_saying_where(self):
        unsigned, signed = zip_in(self.folder), zip_in(self.signed)
        with zipfile.ZipFile(unsigned) as archive:
            first_entry = archive.namelist()[0]

        def comment(data):
            return data[:-2] + struct.pack("<H", 4) + b"note"

        def other_writer(data):
            other = io.BytesIO()
            with zipfile.ZipFile(io.BytesIO(data)) as archive, \
                    zipfile.ZipFile(other, "w", zipfile.ZIP_DEFLATED) as rewritten:
                for info in archive.infolist():
                    rewritten.writestr(info.filename, archive.read(info))
            return other.getvalue()

        unsigned_size = os.path.getsize(unsigned)
        cases = [
            # (case, the ZIP, the change, how the one failure it must give begins)
            ("a comment on the unsigned ZIP", unsigned, comment,
             "not the rebuild's ZIP: it first differs at byte %d, in the end record: its "
             "comment length; %d bytes against %d" % (unsigned_size - 2, unsigned_size + 4,
                                                      unsigned_size)),
            ("bytes after the unsigned ZIP's end record", unsigned, lambda data: data + b"\0" * 4,
             "not the rebuild's ZIP: it is the same up to byte %d, where the other ends, and "
             "has 4 bytes more" % unsigned_size),
            ("the first entry's local time changed", unsigned,
             lambda data: data[:10] + b"\x01\x60" + data[12:],
             "not the rebuild's ZIP: it first differs at byte 10, in the local header of %s: "
             "its time" % first_entry),
            ("the same files written by another ZIP writer", unsigned, other_writer,
             "not the rebuild's ZIP: it first differs at byte 10, in the local header of %s: "
             "its time" % first_entry),
            ("a comment on the signed ZIP", signed, comment,
             "not the ZIP that the rebuild and its signatures make: it first differs at byte "
             "%d, in the end record: its comment length; "
             "%d bytes against %d" % (os.path.getsize(signed) - 2, os.path.getsize(signed) + 4,
                                      os.path.getsize(signed))),
        ]
        for case, original, change, words in cases:
            with self.subTest(case=case):
                options = ["--unsigned"] if original == unsigned else []
                self.assertEqual(self.check(original, *options).returncode, 0)
                changed = os.path.join(work_folder("contents-canonical"),
                                       os.path.basename(original))
                write(changed, change(read(original)))
                result = self.check(changed, *options)
                output = result.stdout.decode()
                self.assertEqual(result.returncode, 1, output)
                failures = [line for line in output.splitlines() if "FAILED" in line]
                # Every file in it is the rebuild's: only the ZIP itself fails.
                self.assertEqual(len(failures), 1, output)
                self.assertTrue(failures[0].startswith("  FAILED: %s: %s" % (
                    os.path.basename(original), words)), failures)


class PinnedSignerTest(unittest.TestCase):
    """check-release --signer: only the pinned certificates may have signed,
    even where another certificate chains to an authority it trusts."""

    @classmethod
    def setUpClass(cls):
        keys = cls.keys = authority()
        good = signer_settings()
        cls.real = os.path.join(release_folder("pinned-real"), "signed")
        result = sign_release([os.path.dirname(cls.real)], good)
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode())
        certificate, key = keys.issue("Velmor Test Signer impostor", "code_signing")
        cls.impostor_certificate = certificate
        # Its certificate file holds its chain, as a packager's does.
        chain = keys.path("impostor-chain.pem")
        write(chain, read(certificate) + read(keys.ca))
        cls.impostor = os.path.join(release_folder("pinned-impostor"), "signed")
        result = sign_release([os.path.dirname(cls.impostor)], {
            "VELMOR_SIGN_CERT": chain, "VELMOR_SIGN_KEY": key, "VELMOR_SIGN_NO_TIMESTAMP": "1"})
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode())
        cls.rebuild = built_programs(os.path.join(CONFIG["work"], "pinned-rebuild"),
                                     with_zip=True)
        cls.real_fingerprint = openssl_fingerprint(keys.signer_certificate)

    def test_only_a_pinned_signer_passes(self):
        real, impostor = self.real_fingerprint, openssl_fingerprint(self.impostor_certificate)
        # As Windows' certificate dialog shows it, copied with the mark of
        # writing direction it puts before it.
        windows = "\u200e" + " ".join(real.lower().split(":"))
        unsigned = zip_in(os.path.dirname(self.real))
        cases = [
            # (case, release, options, exit code, words of the last line, or of a failure)
            ("the real signer, pinned by fingerprint", self.real, ["--signer", real], 0,
             "signed by CN=Velmor Test Signer (SHA-256 %s), the pinned signer" % real),
            ("the real signer, fingerprint without colons, lower case", self.real,
             ["--signer", real.replace(":", "").lower()], 0, "the pinned signer"),
            ("the real signer, fingerprint as Windows shows it", self.real,
             ["--signer", windows], 0, "the pinned signer"),
            ("the real signer, pinned by certificate", self.real,
             ["--signer", self.keys.signer_certificate], 0, "the pinned signer"),
            ("the real signer, one of two pins", self.real, ["--signer", impostor, "--signer",
                                                             real], 0, "the pinned signer"),
            ("another signer of the same authority, the real one pinned", self.impostor,
             ["--signer", real], 1, "CN=Velmor Test Signer impostor (SHA-256 %s), who is not "
             "the pinned signer" % impostor),
            ("another signer of the same authority, no pin", self.impostor, [], 0,
             "signed by CN=Velmor Test Signer impostor (SHA-256 %s), but no signer pinned "
             "(--signer): only the chain to the authorities was checked" % impostor),
            ("the unsigned release, a signer pinned", unsigned, ["--signer", real], 1,
             "not signed, where the signer is pinned"),
            ("the unsigned release, no pin", unsigned, [], 1, "not signed, where a signed "
             "release signs every PE file (for a release unsigned on purpose, check with "
             "--unsigned)"),
            ("the unsigned release, checked as one", unsigned, ["--unsigned"], 0,
             "bit for bit; unsigned, as --unsigned asks: no signature checked"),
            ("the signed release, checked as an unsigned one", self.real, ["--unsigned"], 1,
             "signed, where --unsigned checks an unsigned release: check it without --unsigned"),
        ]
        for case, release, options, code, words in cases:
            with self.subTest(case=case):
                result = check_release(*(["--ca", self.keys.ca] + options
                                         + [release, self.rebuild]))
                lines = result.stdout.decode().splitlines()
                self.assertEqual(result.returncode, code, "\n".join(lines)
                                 + result.stderr.decode())
                if code == 0:
                    self.assertIn(words, lines[-1])
                else:
                    self.assertTrue(any(line.startswith("  FAILED: ") and words in line
                                        for line in lines), "\n".join(lines))

    def test_every_pe_file_is_held_to_the_pin(self):
        result = check_release("--ca", self.keys.ca, "--signer", self.real_fingerprint,
                               self.impostor, self.rebuild)
        output = result.stdout.decode()
        self.assertEqual(result.returncode, 1, output)
        for name in binaries():
            with self.subTest(file=name):
                self.assertIn("FAILED: %s: signed by CN=Velmor Test Signer impostor" % name,
                              output)

    def test_a_pin_that_is_no_sha256_fingerprint_nor_certificate_is_refused(self):
        not_a_certificate = self.keys.path("not-a-certificate.pem")
        write(not_a_certificate, b"hello\n")
        # The SHA-1 thumbprint, as Windows' certificate dialog shows it.
        sha1 = checked(["openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in",
                        self.keys.signer_certificate]).stdout.decode().strip().split("=", 1)[1]
        thumbprint = "\u200e" + " ".join(sha1.lower().split(":"))
        wanted = ("give the SHA-256 fingerprint the packager published (64 hex digits, colons "
                  "allowed) or their certificate file")
        for case, options, words in [
                ("an empty pin", ["--signer", ""], "--signer: an empty pin: " + wanted),
                ("a SHA-1 thumbprint", ["--signer", thumbprint],
                 "is a SHA-1 thumbprint (40 hex digits), as Windows shows it; " + wanted),
                ("too few digits", ["--signer", "AB:CD"],
                 "--signer: AB:CD is 4 hex digits, no SHA-256 fingerprint, and no file; "
                 + wanted),
                ("no such file", ["--signer", self.keys.path("no-such.pem")],
                 "no-such.pem is neither a SHA-256 fingerprint nor a file; " + wanted),
                ("a file that is no certificate", ["--signer", not_a_certificate],
                 "is neither a SHA-256 fingerprint nor a certificate file; " + wanted),
                ("a pin and --unsigned", ["--signer", self.real_fingerprint, "--unsigned"],
                 "--unsigned and --signer: an unsigned release has no signer to pin")]:
            with self.subTest(case=case):
                result = check_release(*(options + [self.real, self.rebuild]))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(len(result.stderr.decode().splitlines()), 1)
                self.assertIn(words, result.stderr.decode())


class StoppedSigningTest(unittest.TestCase):
    """sign-release stopped part way, while it waits for a timestamp: the
    folder is byte for byte as it was and nothing of the run is left, in it
    or in the temporary folder, and no traceback."""

    def test_a_stopped_run_changes_nothing_and_leaves_nothing(self):
        authority()
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                folder = release_folder("stopped")
                before = snapshot(folder)
                # A temporary folder of this run's own: another test's
                # signing meanwhile leaves its own in the machine's.
                temporary = tempfile.mkdtemp(prefix="velmor-stopped-temp-")
                self.addCleanup(shutil.rmtree, temporary, True)
                with socket.socket() as server:
                    server.bind(("127.0.0.1", 0))
                    server.listen(8)
                    url = "http://127.0.0.1:%d/" % server.getsockname()[1]
                    run_ = subprocess.Popen(
                        [CONFIG["sign_release"], folder], stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        env=dict(environment(timestamped(signer_settings(), url)),
                                 TMPDIR=temporary))
                    # Part way: the first program is being signed, its
                    # timestamp asked for.
                    server.settimeout(60)
                    connection, _ = server.accept()
                    run_.send_signal(number)
                    out, err = run_.communicate(timeout=60)
                    connection.close()
                self.assertEqual(run_.returncode, 128 + number, err.decode())
                self.assertEqual(err.decode(), "sign-release: stopped by %s; nothing changed\n"
                                 % number.name)
                self.assertNotIn(b"Traceback", out + err)
                self.assertEqual(snapshot(folder), before)
                self.assertEqual(os.listdir(temporary), [])

    def test_a_stop_while_it_starts_says_that_nothing_changed(self):
        # Held in its imports: a cryptography of this test's own, found
        # before the system's, that waits there.
        folder = release_folder("stopped-starting")
        before = snapshot(folder)
        modules = tempfile.mkdtemp(prefix="velmor-stopped-modules-")
        self.addCleanup(shutil.rmtree, modules, True)
        ready = os.path.join(modules, "importing")
        os.mkdir(os.path.join(modules, "cryptography"))
        write(os.path.join(modules, "cryptography", "__init__.py"), (
            "import time\nopen(%r, 'w').close()\ntime.sleep(60)\n" % ready).encode())
        env = environment(signer_settings())
        env["PYTHONPATH"] = modules + os.pathsep + env.get("PYTHONPATH", "")
        run_ = subprocess.Popen([CONFIG["sign_release"], folder], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.addCleanup(run_.kill)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready) and run_.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        run_.send_signal(signal.SIGINT)
        out, err = run_.communicate(timeout=60)
        self.assertEqual(run_.returncode, 128 + signal.SIGINT, err.decode())
        self.assertEqual((out + err).decode(),
                         "sign-release: stopped by SIGINT; nothing changed\n")
        self.assertEqual(snapshot(folder), before)

    def test_signals_after_the_first_change_nothing(self):
        # A second SIGTERM while the run cleans up, a third as it ends:
        # the cleanup is whole, the one line stays true, the exit code the
        # first signal's.
        authority()
        folder = release_folder("stopped-twice")
        before = snapshot(folder)
        temporary = tempfile.mkdtemp(prefix="velmor-stopped-temp-")
        self.addCleanup(shutil.rmtree, temporary, True)
        driver = "\n".join([
            "import os, runpy, shutil, signal, sys, time",
            "from velmor_tools.release import signing",
            "main = runpy.run_path(sys.argv[1], run_name='sign_release')['main']",
            "sign, remove = signing._sign, shutil.rmtree",
            "def stop():",
            "    os.kill(os.getpid(), signal.SIGTERM)",
            "def sign_after_a_stop(*arguments, **options):",
            "    stop()",
            "    return sign(*arguments, **options)",
            "def remove_after_a_stop(*arguments, **options):",
            "    stop()",
            "    return remove(*arguments, **options)",
            "signing._sign, shutil.rmtree = sign_after_a_stop, remove_after_a_stop",
            "code = main([sys.argv[2]])",
            "stop()",
            "time.sleep(0.2)",
            "sys.exit(code)"])
        result = run([sys.executable, "-c", driver, CONFIG["sign_release"], folder],
                     env=dict(environment(signer_settings()), TMPDIR=temporary))
        self.assertEqual(result.returncode, 128 + signal.SIGTERM, result.stderr.decode())
        self.assertEqual((result.stdout + result.stderr).decode(),
                         "sign-release: stopped by SIGTERM; nothing changed\n")
        self.assertEqual(snapshot(folder), before)
        self.assertEqual(os.listdir(temporary), [])

    def test_a_stop_as_the_new_signing_goes_in_place_says_that_it_is_there(self):
        # The stopping signals are held back while signed/ is put in place;
        # one that came meanwhile stops the run just after: the signing is
        # there then, and the message says so.
        authority()
        folder = release_folder("stopped-in-place")
        command = runpy.run_path(CONFIG["sign_release"], run_name="sign_release")
        put_in_place = signing._put_in_place

        def put_in_place_and_stop(staged, target):
            put_in_place(staged, target)
            os.kill(os.getpid(), signal.SIGTERM)

        # After a stop the stopping signals stay ignored, to the end of the
        # process: this one's own are given back.
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            self.addCleanup(signal.signal, number, signal.getsignal(number))
        out, err = io.StringIO(), io.StringIO()
        with mock.patch.object(signing, "_put_in_place", put_in_place_and_stop), \
                mock.patch.dict(os.environ, environment(signer_settings()), clear=True), \
                contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = command["main"]([folder])
        signed = os.path.join(folder, "signed")
        self.assertEqual(code, 128 + signal.SIGTERM, err.getvalue())
        self.assertEqual(err.getvalue(), "sign-release: stopped by SIGTERM; %s holds the new "
                         "signing, whole and checked (%d files: the signed files, their detached "
                         "signatures, the ZIP and SHA256SUMS)\n"
                         % (signed, 2 * len(binaries()) + 2))
        result = check_release("--ca", authority().ca, signed,
                               built_programs(work_folder("stopped-in-place-rebuild"), True))
        self.assertEqual(result.returncode, 0, result.stdout.decode())


class HostileReleaseTest(unittest.TestCase):
    """Releases made as a hostile distributor would make them (the rows of
    velmor_harness.hostile_releases), from a release signed and timestamped
    here: each fails with a line that names what is wrong, the ones that
    pass say in their last line what was proven, and none ends in a
    traceback."""

    @classmethod
    def setUpClass(cls):
        keys = authority()
        folder = release_folder("hostile")
        with TimestampServer() as server:
            result = sign_release([folder], dict(timestamped(signer_settings(), server.url),
                                                 VELMOR_SIGN_CA_FILE=keys.ca))
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode())
        rebuild = built_programs(os.path.join(CONFIG["work"], "hostile", "rebuild"),
                                 with_zip=True)
        cls.materials = hostile_releases.Materials(keys, os.path.join(folder, "signed"), rebuild,
                                                   os.path.join(CONFIG["work"], "hostile", "rows"))

    @classmethod
    def tearDownClass(cls):
        cls.materials.remove()

    def test_each_hostile_release_fails_with_a_line_that_names_it(self):
        for row in hostile_releases.ROWS:
            with self.subTest(case=row.case):
                result = check_release(*row.make(self.materials))
                out, err = result.stdout.decode(), result.stderr.decode()
                self.assertNotIn("Traceback", out + err)
                self.assertEqual(result.returncode, row.code, out + err)
                if row.code == 0:
                    self.assertNotIn("FAILED", out)
                    self.assertEqual(err, "")
                    self.assertIn(row.words, out.splitlines()[-1])
                    continue
                lines = [line for line in out.splitlines() if line.startswith("  FAILED: ")]
                # A fault that stops the check is one line of its own.
                self.assertLessEqual(len(err.splitlines()), 1, err)
                self.assertTrue(any(row.words in line for line in lines + err.splitlines()),
                                out + err)

    def test_a_file_swapped_while_the_check_runs_is_judged_as_it_was_read(self):
        # An osslsigncode that, the first time it runs, puts the honest
        # file where the check read a hostile one: what the check says
        # must be of the bytes it read, all of it.
        m = self.materials
        attacker = m.attacker()
        certificate, key = m.once("attacker's signer", lambda: attacker.issue(
            "Velmor Test Signer", "code_signing", stem="attacker-signer"))
        # Signed by an authority the check is not given: only osslsigncode's
        # verification of the chain can tell.
        untrusted = m.sign(certificate, key, chain=(attacker.ca,))
        target = hostile_releases.TARGET
        program = hostile_releases.attach(read(os.path.join(m.rebuild, target)), untrusted)

        def untrusted_program(folder):
            write(os.path.join(folder, target), program)
            write(os.path.join(folder, target + ".pem"), pem_signature(untrusted))
            shutil.copy(m.zip_with_signature("swapped.zip", untrusted),
                        os.path.join(folder, m.zip_name))

        def commented_zip(folder):
            path = os.path.join(folder, m.zip_name)
            write(path, read(path)[:-2] + struct.pack("<H", 4) + b"note")

        cases = [
            # (case, the change, the file put back, the words of the failure)
            ("a program signed by an authority no one trusts", untrusted_program, target,
             "%s: the signature does not verify" % target),
            ("the ZIP", commented_zip, m.zip_name,
             "SHA256SUMS: SHA256SUMS has the wrong sum for %s" % m.zip_name),
        ]
        for case, change, swapped, words in cases:
            with self.subTest(case=case):
                release = m.folder("swapped", change)
                stand_ins = tempfile.mkdtemp(prefix="velmor-swapping-")
                self.addCleanup(shutil.rmtree, stand_ins, True)
                write(os.path.join(stand_ins, "osslsigncode"), (
                    '#!/bin/sh\n[ -e "%(done)s" ] || { : >"%(done)s"; cp "%(honest)s" '
                    '"%(released)s"; }\nexec %(tool)s "$@"\n' % dict(
                        done=os.path.join(stand_ins, "done"),
                        honest=os.path.join(m.signed, swapped),
                        released=os.path.join(release, swapped),
                        tool=shutil.which("osslsigncode"))).encode())
                os.chmod(os.path.join(stand_ins, "osslsigncode"), 0o755)
                result = run([CONFIG["check_release"], "--ca", m.keys.ca, release, m.rebuild],
                             env=environment({}, path=stand_ins))
                out = result.stdout.decode()
                self.assertTrue(os.path.exists(os.path.join(stand_ins, "done")))
                self.assertEqual(result.returncode, 1, out + result.stderr.decode())
                self.assertTrue(any(line.startswith("  FAILED: ") and words in line
                                    for line in out.splitlines()), out)


class SettingsTableTest(unittest.TestCase):
    """The signing settings stand once, in the settings module's table:
    the guide's table and sign-release's help are that table."""

    def test_the_guide_and_the_help_give_the_one_table(self):
        with open(os.path.join(CONFIG["source"], "docs", "release.md"), encoding="utf-8") as f:
            guide = f.read()
        start = guide.index("| Setting (environment) |")
        end = guide.index("\n\n", start) + 1
        self.assertEqual(guide[start:end], signing_settings.markdown_table())
        result = sign_release(["--help"], {})
        self.assertEqual(result.returncode, 0)
        self.assertIn(signing_settings.help_text().encode(), result.stdout)
        for name in SETTINGS:
            self.assertIn(name.encode(), result.stdout)


class SecondRunTest(unittest.TestCase):
    """A second signing over an earlier signed/ replaces it whole; an
    earlier signed/ that holds what sign-release does not write is refused,
    not deleted."""

    def test_a_second_run_replaces_the_earlier_signing(self):
        authority()
        folder = release_folder("second_run")
        for run_number in (1, 2):
            result = sign_release([folder], signer_settings())
            self.assertEqual(result.returncode, 0, result.stderr.decode())
        names = sorted(os.listdir(os.path.join(folder, "signed")))
        self.assertEqual(names, sorted(list(binaries()) + [name + ".pem" for name in binaries()]
                                       + [os.path.basename(release_zip()), "SHA256SUMS"]))
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(list(binaries()) + ["signed", os.path.basename(release_zip())]))

    def test_an_earlier_signing_with_other_files_is_refused(self):
        authority()
        folder = release_folder("second_run-foreign")
        result = sign_release([folder], signer_settings())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        write(os.path.join(folder, "signed", "notes.txt"), b"mine\r\n")
        before = snapshot(folder)
        result = sign_release([folder], signer_settings())
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"holds notes.txt, which sign-release does not write", result.stderr)
        self.assertEqual(snapshot(folder), before)


if __name__ == "__main__":
    unittest.main()
