"""Authenticode signing of the release with the packager's own key, and the
checks that tie each signed file to the unsigned build it was made from.
tools/sign-release and tools/check-release are its two commands; a script
that signs other files (an installer, an MSI) uses read_settings() and
sign_file(), or runs `tools/sign-release --file IN OUT`.

The key's password reaches openssl and osslsigncode only through a pipe
they inherit (/dev/fd/N): never on a command line, in a file or in their
output."""

import calendar
import contextlib
import glob
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile

PKCS12 = "VELMOR_SIGN_PKCS12"
CERT = "VELMOR_SIGN_CERT"
KEY = "VELMOR_SIGN_KEY"
PASSWORD_FILE = "VELMOR_SIGN_PASSWORD_FILE"
PASSWORD_ENV = "VELMOR_SIGN_PASSWORD_ENV"
TIMESTAMP_URL = "VELMOR_SIGN_TIMESTAMP_URL"
TIMESTAMP_TIMEOUT = "VELMOR_SIGN_TIMESTAMP_TIMEOUT"
CA_FILE = "VELMOR_SIGN_CA_FILE"

SIGNED_FOLDER = "signed"
DETACHED_SUFFIX = ".pem"
RELEASE_ZIP = "velmor-helpers-*-win32.zip"
SUMS = "SHA256SUMS"
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
DEFAULT_TIMESTAMP_TIMEOUT = 60
# Any other tool run; only a timestamp server is expected to be slow.
TOOL_TIMEOUT = 300
# A pipe takes this much at once without a reader.
PASSWORD_LIMIT = 4096

PEM_CERTIFICATE = re.compile(
    rb"-----BEGIN CERTIFICATE-----\r?\n.*?-----END CERTIFICATE-----\r?\n?", re.S)
TIMESTAMP_VERIFIED = "Timestamp Server Signature verification: ok"


class ReleaseError(Exception):
    """A fault the user can mend; the message names the setting or file at fault."""


def _now():
    return time.time()


# --- running the tools ---------------------------------------------------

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


def _child_environment(hidden=()):
    environment = {name: value for name, value in os.environ.items() if name not in hidden}
    environment["LC_ALL"] = "C"
    return environment


class Tools:
    """openssl and osslsigncode, run with their output captured. In a
    command, "{fd}" stands for the password pipe's descriptor."""

    def __init__(self, hidden_variables=()):
        self.hidden = tuple(hidden_variables)
        self._osslsigncode_help = None

    def run(self, command, password=None, timeout=TOOL_TIMEOUT, stdin_data=None):
        try:
            if password is None:
                return subprocess.run(command, input=stdin_data, capture_output=True,
                                      timeout=timeout, env=_child_environment(self.hidden),
                                      stdin=None if stdin_data is not None else subprocess.DEVNULL)
            with _secret_pipe(password) as fd:
                command = [part.replace("{fd}", str(fd)) for part in command]
                return subprocess.run(command, input=stdin_data, capture_output=True,
                                      timeout=timeout, env=_child_environment(self.hidden),
                                      stdin=None if stdin_data is not None else subprocess.DEVNULL,
                                      pass_fds=(fd,))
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
# What osslsigncode and openssl print beside the reason of a failure.
NOISE = re.compile(r"^(Failed|Succeeded|Connecting to .*|Use the \"-t\" option.*|PE checksum.*)$")
# Where a timestamp server's answer (or its absence) is told.
SERVER_WORDS = re.compile(r"HTTP|CURL|connect|refused|timed out|timestamp reply", re.I)


def _last_error(result):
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


# --- the settings ----------------------------------------------------------

def _read_named_file(setting, path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise ReleaseError("%s: %s does not exist" % (setting, path))
    except IsADirectoryError:
        raise ReleaseError("%s: %s is a folder, not a file" % (setting, path))
    except OSError as error:
        raise ReleaseError("%s: cannot read %s (%s)" % (setting, path, error.strerror))


class Certificate:
    """What the checks need of an X.509 certificate, read by openssl."""

    def __init__(self, tools, pem):
        result = tools.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253",
                            "-startdate", "-enddate", "-ext", "keyUsage,extendedKeyUsage"],
                           stdin_data=pem)
        if result.returncode != 0:
            raise ValueError(_last_error(result))
        text = result.stdout.decode("utf-8", "replace")
        self.pem = pem
        self.subject = re.search(r"^subject=(.*)$", text, re.M).group(1).strip()
        self.not_before = self._date(re.search(r"^notBefore=(.*)$", text, re.M).group(1))
        self.not_after = self._date(re.search(r"^notAfter=(.*)$", text, re.M).group(1))
        self.key_usage = self._extension(text, "X509v3 Key Usage")
        self.extended_key_usage = self._extension(text, "X509v3 Extended Key Usage")

    @staticmethod
    def _date(text):
        return calendar.timegm(time.strptime(text.strip(), "%b %d %H:%M:%S %Y GMT"))

    @staticmethod
    def _extension(text, name):
        """The extension's values, or None if the certificate lacks it."""
        match = re.search(r"^%s:.*\n\s+(.*)$" % re.escape(name), text, re.M)
        return None if match is None else [value.strip() for value in match.group(1).split(",")]

    @staticmethod
    def day(seconds):
        return time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(seconds))

    def problem(self, now):
        """Why this certificate cannot sign code now, or None."""
        if now > self.not_after:
            return "the certificate %s expired on %s" % (self.subject, self.day(self.not_after))
        if now < self.not_before:
            return "the certificate %s is valid only from %s" % (self.subject,
                                                                  self.day(self.not_before))
        if self.extended_key_usage is None or "Code Signing" not in self.extended_key_usage:
            return "the certificate %s is not for code signing (extended key usage: %s)" % (
                self.subject, ", ".join(self.extended_key_usage or ["none"]))
        if self.key_usage is not None and "Digital Signature" not in self.key_usage:
            return "the certificate %s may not sign (key usage: %s)" % (
                self.subject, ", ".join(self.key_usage))
        return None


class Key:
    """The packager's certificate and key: a PKCS#12 file, or a certificate
    file (PEM, its chain after it) and a key file (PEM)."""

    def __init__(self, tools, environ):
        pkcs12, cert, key = (environ.get(name, "") for name in (PKCS12, CERT, KEY))
        if pkcs12 and (cert or key):
            raise ReleaseError("%s and %s/%s are both set: set either the PKCS#12 file or the "
                               "certificate and key files" % (PKCS12, CERT, KEY))
        if bool(cert) != bool(key):
            given, missing = (CERT, KEY) if cert else (KEY, CERT)
            raise ReleaseError("%s is set without %s: set both, or %s instead"
                               % (given, missing, PKCS12))
        self.tools = tools
        self.pkcs12, self.cert, self.key = pkcs12, cert, key
        # The setting a fault of the certificate is told under.
        self.setting = PKCS12 if pkcs12 else CERT
        self.password, self.password_setting = self._password(environ)
        if pkcs12:
            self._open_pkcs12()
        else:
            self._open_pair()
        problem = self.signer.problem(_now())
        if problem:
            raise ReleaseError("%s: %s" % (self.setting, problem))

    @staticmethod
    def _password(environ):
        file_name, variable = environ.get(PASSWORD_FILE, ""), environ.get(PASSWORD_ENV, "")
        if file_name and variable:
            raise ReleaseError("%s and %s are both set: the password comes from one of them"
                               % (PASSWORD_FILE, PASSWORD_ENV))
        if file_name:
            # The first line, as openssl reads a password file.
            password = _read_named_file(PASSWORD_FILE, file_name).split(b"\n", 1)[0]
            if password.endswith(b"\r"):
                password = password[:-1]
            setting = PASSWORD_FILE
        elif variable:
            if variable not in environ:
                raise ReleaseError("%s names %s, which is not set" % (PASSWORD_ENV, variable))
            password, setting = os.fsencode(environ[variable]), PASSWORD_ENV
        else:
            return None, None
        if len(password) >= PASSWORD_LIMIT or b"\n" in password:
            raise ReleaseError("%s: the password must be one line of less than %d bytes"
                               % (setting, PASSWORD_LIMIT))
        return password, setting

    def _password_fault(self, setting, path):
        if self.password is None:
            return ReleaseError("%s: %s needs a password: set %s or %s"
                                % (setting, path, PASSWORD_FILE, PASSWORD_ENV))
        return ReleaseError("%s: the password does not open %s (%s)"
                            % (self.password_setting, path, setting))

    def _passin(self):
        # No password given: try the empty one, which is not a secret.
        return (["-passin", "fd:{fd}"], self.password) if self.password is not None else (
            ["-passin", "pass:"], None)

    def _open_pkcs12(self):
        data = _read_named_file(PKCS12, self.pkcs12)
        if not data:
            raise ReleaseError("%s: %s is empty" % (PKCS12, self.pkcs12))

        def certificates(which):
            passin, password = self._passin()
            command = ["openssl", "pkcs12", "-in", self.pkcs12, "-nokeys", which] + passin
            result = self.tools.run(command, password)
            if result.returncode != 0 and b"unsupported" in result.stderr:
                # Older exports use algorithms only OpenSSL 3's legacy provider has.
                result = self.tools.run(command + ["-legacy"], password)
            if result.returncode != 0:
                if re.search(rb"mac verify|invalid password", result.stderr, re.I):
                    raise self._password_fault(PKCS12, self.pkcs12)
                raise ReleaseError("%s: %s is not a PKCS#12 file that openssl can read (%s)"
                                   % (PKCS12, self.pkcs12, _last_error(result)))
            return PEM_CERTIFICATE.findall(result.stdout)

        leaf = certificates("-clcerts")
        if not leaf:
            raise ReleaseError("%s: %s holds no certificate with its key" % (PKCS12, self.pkcs12))
        try:
            self.signer = Certificate(self.tools, leaf[0])
        except ValueError as error:
            raise ReleaseError("%s: %s: its certificate cannot be read (%s)"
                               % (PKCS12, self.pkcs12, error))
        self.chain = leaf + certificates("-cacerts")

    def _open_pair(self):
        pems = PEM_CERTIFICATE.findall(_read_named_file(CERT, self.cert))
        if not pems:
            raise ReleaseError("%s: %s holds no PEM certificate" % (CERT, self.cert))
        try:
            self.signer = Certificate(self.tools, pems[0])
        except ValueError as error:
            raise ReleaseError("%s: %s: its first certificate cannot be read (%s)"
                               % (CERT, self.cert, error))
        self.chain = pems
        key_data = _read_named_file(KEY, self.key)
        passin, password = self._passin()
        result = self.tools.run(["openssl", "pkey", "-in", self.key, "-pubout"] + passin, password)
        if result.returncode != 0:
            if b"ENCRYPTED" in key_data:
                raise self._password_fault(KEY, self.key)
            raise ReleaseError("%s: %s is not a private key (PEM) that openssl can read"
                               % (KEY, self.key))
        public = self.tools.run(["openssl", "x509", "-noout", "-pubkey"], stdin_data=pems[0])
        if public.stdout.strip() != result.stdout.strip():
            raise ReleaseError("%s: %s is not the key of the certificate %s in %s"
                               % (KEY, self.key, self.signer.subject, CERT))

    def sign_options(self):
        """osslsigncode's options for this key, and the password to pipe."""
        options = ["-pkcs12", self.pkcs12] if self.pkcs12 else ["-certs", self.cert,
                                                               "-key", self.key]
        if self.password is not None:
            options += ["-readpass", "/dev/fd/{fd}"]
        return options, self.password


class Settings:

    def __init__(self, key, timestamp_url, timestamp_timeout, ca_certificates, tools):
        self.key = key
        self.timestamp_url = timestamp_url
        self.timestamp_timeout = timestamp_timeout
        self.ca_certificates = ca_certificates
        self.tools = tools

    def trust(self):
        """The certificates a signature made here must verify against: the
        system's, the packager's own chain, and those of VELMOR_SIGN_CA_FILE."""
        return _system_certificates() + b"".join(self.key.chain) + self.ca_certificates


def _system_certificates():
    try:
        with open(SYSTEM_CA_FILE, "rb") as f:
            return f.read()
    except OSError:
        return b""


def key_given(environ=None):
    environ = os.environ if environ is None else environ
    return any(environ.get(name) for name in (PKCS12, CERT, KEY))


def read_settings(environ=None):
    """The signing settings from the environment, every file and the
    password checked; None when no key is set (then nothing is signed)."""
    environ = os.environ if environ is None else environ
    if not key_given(environ):
        return None
    tools = Tools(hidden_variables=[environ[PASSWORD_ENV]] if environ.get(PASSWORD_ENV) else [])
    url = environ.get(TIMESTAMP_URL, "")
    if url and not re.match(r"https?://[^\s/]+", url):
        raise ReleaseError("%s: %s is no http:// or https:// address" % (TIMESTAMP_URL, url))
    timeout = environ.get(TIMESTAMP_TIMEOUT, "") or str(DEFAULT_TIMESTAMP_TIMEOUT)
    try:
        timeout = float(timeout)
        if not 0 < timeout <= 3600:
            raise ValueError
    except ValueError:
        raise ReleaseError("%s: %s is no number of seconds (at most 3600)"
                           % (TIMESTAMP_TIMEOUT, timeout))
    ca_certificates = b""
    if environ.get(CA_FILE):
        ca_certificates = b"".join(PEM_CERTIFICATE.findall(
            _read_named_file(CA_FILE, environ[CA_FILE])))
        if not ca_certificates:
            raise ReleaseError("%s: %s holds no PEM certificate" % (CA_FILE, environ[CA_FILE]))
    key = Key(tools, environ)
    return Settings(key, url or None, timeout, ca_certificates, tools)


# --- signing -------------------------------------------------------------

def _same_bytes(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        return a.read() == b.read()


def _difference(first, second):
    """Where two files first differ, said in words."""
    with open(first, "rb") as a, open(second, "rb") as b:
        one, other = a.read(), b.read()
    for offset, (x, y) in enumerate(zip(one, other)):
        if x != y:
            return "they differ from byte %d on" % offset
    return "%d bytes against %d" % (len(one), len(other))


def _osslsigncode_sign(settings, source, target, timestamp):
    options, password = settings.key.sign_options()
    command = ["osslsigncode", "sign"] + options + ["-h", "sha256"]
    timeout = TOOL_TIMEOUT
    if timestamp:
        command += ["-ts", settings.timestamp_url]
        timeout = settings.timestamp_timeout
    if os.path.exists(target):
        os.unlink(target)
    try:
        result = settings.tools.run(command + ["-in", source, "-out", target], password,
                                    timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return result


def _verify(tools, path, trust_file):
    """osslsigncode's verification against trust_file; (passed, output)."""
    result = tools.run(["osslsigncode", "verify", "-CAfile", trust_file, "-TSA-CAfile", trust_file]
                       + tools.verify_options() + ["-in", path])
    output = (result.stdout + result.stderr).decode("utf-8", "replace")
    return result.returncode == 0 and "Signature verification: ok" in output, output


def extract_signature(tools, signed, target):
    if os.path.exists(target):
        os.unlink(target)
    result = tools.run(["osslsigncode", "extract-signature", "-pem", "-in", signed, "-out", target])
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


def sign_file(settings, source, target, work, trust_file, unsigned_must_return=False):
    """Signs source into target, with target and its detached signature
    (target + ".pem") in the private folder work, and checks them: the
    signature verifies (and carries a timestamp when a server is set), the
    detached signature attached to source gives target bit for bit, and with
    unsigned_must_return, the signature removed gives source bit for bit."""
    name = os.path.basename(source)
    result = _osslsigncode_sign(settings, source, target, settings.timestamp_url is not None)
    if result is None or result.returncode != 0 or not os.path.exists(target):
        if settings.timestamp_url is not None:
            # Is it the server or the key? The same signing without a timestamp tells.
            probe = _osslsigncode_sign(settings, source, os.path.join(work, "probe"), False)
            if probe is not None and probe.returncode == 0:
                if result is None:
                    why = "it did not answer within %g s (%s)" % (settings.timestamp_timeout,
                                                                 TIMESTAMP_TIMEOUT)
                else:
                    why = _last_error(result)
                raise ReleaseError("%s: no timestamp from %s: %s" % (
                    TIMESTAMP_URL, settings.timestamp_url, why))
        raise ReleaseError("%s: osslsigncode could not sign %s with this key: %s" % (
            settings.key.setting, name, "no answer" if result is None else _last_error(result)))
    shutil.copymode(source, target)

    passed, output = _verify(settings.tools, target, trust_file)
    if not passed:
        raise ReleaseError(
            "%s: the signature of %s does not verify against the certificate's chain (%s can "
            "add the authorities it needs): %s" % (settings.key.setting, name, CA_FILE,
                                                   _verify_problem(output)))
    if settings.timestamp_url is not None and TIMESTAMP_VERIFIED not in output:
        raise ReleaseError("%s: %s gave %s no timestamp that verifies (%s can add its "
                           "authority)" % (TIMESTAMP_URL, settings.timestamp_url, name, CA_FILE))
    signature = target + DETACHED_SUFFIX
    attached = os.path.join(work, "attached")
    if not extract_signature(settings.tools, target, signature):
        raise ReleaseError("%s: osslsigncode cannot take the signature out of it" % name)
    if not attach_signature(settings.tools, signature, source, attached, trust_file) \
            or not _same_bytes(attached, target):
        raise ReleaseError("%s: its detached signature attached to the unsigned file does not "
                           "give the signed file" % name)
    if unsigned_must_return:
        removed = os.path.join(work, "removed")
        if not remove_signature(settings.tools, target, removed) or not _same_bytes(removed,
                                                                                    source):
            raise ReleaseError(
                "%s: the signature removed does not give the unsigned file back (its PE "
                "checksum must be the one computed, its length a multiple of 8)" % name)
    return signature


def _verify_problem(output):
    for line in output.splitlines():
        if re.search(r"error|MISMATCH|failed", line, re.I) and "PKCS7_verify error" not in line:
            return line.strip()
    return "verification failed"


def _private_folder(beside):
    """A folder only we can read, on the file system of beside, so that what
    is checked there moves into place with a rename."""
    return tempfile.mkdtemp(prefix=".sign-release-", dir=beside)


def _write_trust(settings, work):
    path = os.path.join(work, "trust.pem")
    with open(path, "wb") as f:
        f.write(settings.trust())
    return path


def sign_one(settings, source, target):
    """Signs one file (a program, an installer, an MSI) into target, which
    may be source itself; target is replaced only once the signed file has
    passed its checks. Returns the detached signature (PEM) as bytes."""
    source, target = os.path.abspath(source), os.path.abspath(target)
    if not os.path.isfile(source):
        raise ReleaseError("%s does not exist" % source)
    if not os.path.isdir(os.path.dirname(target)):
        raise ReleaseError("%s: its folder does not exist" % target)
    work = _private_folder(os.path.dirname(target))
    try:
        trust = _write_trust(settings, work)
        staged = os.path.join(work, os.path.basename(target))
        signature = sign_file(settings, source, staged, work, trust)
        with open(signature, "rb") as f:
            detached = f.read()
        os.replace(staged, target)
        return detached
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- the release folder and its ZIP ----------------------------------------

def programs_in(folder):
    return sorted(glob.glob(os.path.join(glob.escape(folder), "*.exe")))


def release_zip_in(folder):
    """The release ZIP in folder, or None; more than one is a fault."""
    found = sorted(glob.glob(os.path.join(glob.escape(folder), RELEASE_ZIP)))
    if len(found) > 1:
        raise ReleaseError("%s holds more than one release ZIP (%s): remove the old ones"
                           % (folder, ", ".join(os.path.basename(path) for path in found)))
    return found[0] if found else None


def sums_text(programs):
    """SHA256SUMS as the package writes it: name -> bytes, sorted by name."""
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(programs.items())).encode("ascii")


class ReleaseZip:
    """The programs and SHA256SUMS of a release ZIP, in the folder the ZIP
    keeps them in."""

    def __init__(self, path):
        self.path = path
        try:
            with zipfile.ZipFile(path) as archive:
                self.infos = archive.infolist()
                self.data = {info.filename: archive.read(info) for info in self.infos}
        except (OSError, zipfile.BadZipFile) as error:
            raise ReleaseError("%s cannot be read as a ZIP (%s)" % (path, error))
        sums = [info.filename for info in self.infos if os.path.basename(info.filename) == SUMS]
        if len(sums) != 1:
            raise ReleaseError("%s: no single %s in it; is it a release ZIP?" % (path, SUMS))
        self.sums_name = sums[0]
        self.prefix = os.path.dirname(self.sums_name)
        self.programs = {os.path.basename(name): data for name, data in self.data.items()
                         if os.path.dirname(name) == self.prefix and name.endswith(".exe")}

    def sums_problem(self):
        if self.data[self.sums_name] != sums_text(self.programs):
            return "%s does not hold the sums of exactly its programs (%s)" % (
                SUMS, ", ".join(sorted(self.programs)) or "none")
        return None

    def write_with(self, programs, target):
        """This ZIP with the given programs in place of its own and their
        sums, everything else and the order as they were."""
        changed = dict(self.programs)
        changed.update(programs)
        now = time.localtime(_now())[:6]
        with zipfile.ZipFile(target, "w") as archive:
            for info in self.infos:
                name = os.path.basename(info.filename)
                data = self.data[info.filename]
                in_folder = os.path.dirname(info.filename) == self.prefix
                if info.filename == self.sums_name:
                    data = sums_text(changed)
                elif in_folder and name in programs:
                    data = programs[name]
                fresh = zipfile.ZipInfo(info.filename,
                                        info.date_time if data == self.data[info.filename] else now)
                fresh.external_attr = info.external_attr
                fresh.create_system = info.create_system
                fresh.compress_type = info.compress_type
                archive.writestr(fresh, data)


def sign_folder(settings, folder):
    """Signs the programs of folder into folder/signed/, each with its
    detached signature, and puts them into the release ZIP in folder (if
    there is one) with their sums. The unsigned programs stay as they are.
    Nothing in folder changes unless every file has been signed and checked.
    Returns (signed programs, ZIP or None)."""
    folder = os.path.abspath(folder)
    if not os.path.isdir(folder):
        raise ReleaseError("%s is no folder" % folder)
    programs = programs_in(folder)
    if not programs:
        raise ReleaseError("%s holds no programs (*.exe): build them first" % folder)
    zip_path = release_zip_in(folder)
    work = _private_folder(folder)
    try:
        trust = _write_trust(settings, work)
        release = ReleaseZip(zip_path) if zip_path else None
        if release is not None:
            _check_zip_matches(settings.tools, release, programs, work)
        staged = os.path.join(work, SIGNED_FOLDER)
        os.mkdir(staged)
        signed = {}
        for program in programs:
            target = os.path.join(staged, os.path.basename(program))
            sign_file(settings, program, target, work, trust, unsigned_must_return=True)
            with open(target, "rb") as f:
                signed[os.path.basename(program)] = f.read()
        new_zip = None
        if release is not None:
            new_zip = os.path.join(work, os.path.basename(zip_path))
            release.write_with(signed, new_zip)
            written = ReleaseZip(new_zip)
            if written.programs != signed or written.sums_problem():
                raise ReleaseError("%s: the new ZIP did not come out right" % zip_path)
        _move_into_place(folder, staged, work, new_zip, zip_path)
        return [os.path.join(folder, SIGNED_FOLDER, os.path.basename(program))
                for program in programs], zip_path
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _check_zip_matches(tools, release, programs, work):
    """The ZIP must hold the folder's programs: as built, or signed from them."""
    names = {os.path.basename(program) for program in programs}
    if set(release.programs) != names:
        raise ReleaseError("%s holds %s, the folder %s: make the ZIP anew" % (
            release.path, ", ".join(sorted(release.programs)) or "no program",
            ", ".join(sorted(names))))
    for program in programs:
        name = os.path.basename(program)
        with open(program, "rb") as f:
            unsigned = f.read()
        if release.programs[name] == unsigned:
            continue
        entry, removed = os.path.join(work, "entry"), os.path.join(work, "removed")
        with open(entry, "wb") as f:
            f.write(release.programs[name])
        if not (remove_signature(tools, entry, removed) and _same_bytes(removed, program)):
            raise ReleaseError("%s: its %s is not the one in %s: make the ZIP anew"
                               % (release.path, name, os.path.dirname(program)))


def _move_into_place(folder, staged, work, new_zip, zip_path):
    final = os.path.join(folder, SIGNED_FOLDER)
    aside = None
    if os.path.lexists(final):
        aside = os.path.join(work, "previous-" + SIGNED_FOLDER)
        os.rename(final, aside)
    os.rename(staged, final)
    if new_zip is not None:
        try:
            os.replace(new_zip, zip_path)
        except OSError:
            os.rename(final, staged)
            if aside is not None:
                os.rename(aside, final)
            raise


# --- checking a release against a rebuild ----------------------------------

def signer_of(output):
    match = re.search(r"Signer's certificate:.*?Subject:\s*(.*?)\s*$", output, re.S | re.M)
    return match.group(1) if match else "an unknown signer"


def is_signed(tools, path, work):
    return extract_signature(tools, path, os.path.join(work, "probe.pem"))


def check_release(release, rebuild, extra_ca=None, tools=None):
    """Checks the released programs (a release ZIP, or a folder such as
    dist/signed or an unpacked ZIP) against a fresh build's folder. Returns
    (report lines, problems)."""
    tools = tools or Tools()
    report, problems = [], []
    rebuilt = {os.path.basename(path): path for path in programs_in(rebuild)}
    if not rebuilt:
        raise ReleaseError("%s holds no programs (*.exe): build them first" % rebuild)
    work = tempfile.mkdtemp(prefix="check-release-")
    try:
        trust = os.path.join(work, "trust.pem")
        with open(trust, "wb") as f:
            f.write(_system_certificates())
            if extra_ca:
                certificates = b"".join(PEM_CERTIFICATE.findall(_read_named_file("--ca",
                                                                                 extra_ca)))
                if not certificates:
                    raise ReleaseError("--ca: %s holds no PEM certificate" % extra_ca)
                f.write(certificates)
        released, detached = _released_programs(release, work, report, problems)
        if set(released) != set(rebuilt):
            problems.append("the release holds %s, the rebuild %s" % (
                ", ".join(sorted(released)) or "no program", ", ".join(sorted(rebuilt))))
        for name in sorted(set(released) & set(rebuilt)):
            _check_program(tools, name, released[name], rebuilt[name], detached.get(name),
                           trust, work, report, problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report, problems


def _released_programs(release, work, report, problems):
    """{name: path} of the released programs, and {name: path} of the
    detached signatures published beside them."""
    released, detached = {}, {}
    if os.path.isdir(release):
        for path in programs_in(release):
            name = os.path.basename(path)
            released[name] = path
            if os.path.isfile(path + DETACHED_SUFFIX):
                detached[name] = path + DETACHED_SUFFIX
        sums = os.path.join(release, SUMS)
        if os.path.isfile(sums):
            programs = {}
            for name, path in released.items():
                with open(path, "rb") as f:
                    programs[name] = f.read()
            with open(sums, "rb") as f:
                if f.read() != sums_text(programs):
                    problems.append("%s does not hold the sums of exactly its programs" % sums)
                else:
                    report.append("%s: the sums of exactly its %d programs" % (SUMS,
                                                                               len(programs)))
    elif os.path.isfile(release):
        archive = ReleaseZip(release)
        problem = archive.sums_problem()
        if problem:
            problems.append("%s: %s" % (os.path.basename(release), problem))
        else:
            report.append("%s: %s holds the sums of exactly its %d programs" % (
                os.path.basename(release), SUMS, len(archive.programs)))
        folder = os.path.join(work, "released")
        os.mkdir(folder)
        for name, data in archive.programs.items():
            released[name] = os.path.join(folder, name)
            with open(released[name], "wb") as f:
                f.write(data)
    else:
        raise ReleaseError("%s does not exist" % release)
    return released, detached


def _check_program(tools, name, released, rebuilt, detached, trust, work, report, problems):
    if not is_signed(tools, released, work):
        if _same_bytes(released, rebuilt):
            report.append("%s: not signed; the rebuild, bit for bit" % name)
        else:
            problems.append("%s: not signed, and not the rebuild: %s"
                            % (name, _difference(released, rebuilt)))
        return
    passed, output = _verify(tools, released, trust)
    timestamp = "timestamped" if TIMESTAMP_VERIFIED in output else "no timestamp"
    if passed:
        report.append("%s: signed by %s, %s; the signature verifies" % (name, signer_of(output),
                                                                      timestamp))
    else:
        problems.append("%s: the signature does not verify: %s" % (name, _verify_problem(output)))
    removed = os.path.join(work, "removed")
    if not remove_signature(tools, released, removed):
        problems.append("%s: osslsigncode cannot remove its signature" % name)
    elif _same_bytes(removed, rebuilt):
        report.append("%s: signature removed: the rebuild, bit for bit" % name)
    else:
        problems.append("%s: signature removed, it is not the rebuild: %s"
                        % (name, _difference(removed, rebuilt)))
    if detached is None:
        detached = os.path.join(work, "signature.pem")
        extract_signature(tools, released, detached)
        which = "its signature"
    else:
        which = "the detached signature " + os.path.basename(detached)
    attached = os.path.join(work, "attached")
    if attach_signature(tools, detached, rebuilt, attached, trust) and _same_bytes(attached,
                                                                                   released):
        report.append("%s: the rebuild with %s: the signed file, bit for bit" % (name, which))
    else:
        problems.append("%s: the rebuild with %s is not the signed file" % (name, which))
