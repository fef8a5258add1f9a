"""The packager's signing settings: where the key and its password come
from, the timestamp server, more authorities, and the checks of each,
with the certificate and key read as objects (python3-cryptography).

The settings come from the environment:
    VELMOR_SIGN_PKCS12            the certificate and key as one PKCS#12 file (.p12, .pfx), or
    VELMOR_SIGN_CERT              the certificate (PEM; the certificates of its chain may follow)
    VELMOR_SIGN_KEY               and its private key (PEM)
    VELMOR_SIGN_PASSWORD_FILE     a file whose first line is the key's password, or
    VELMOR_SIGN_PASSWORD_ENV      the name of the environment variable that holds it
    VELMOR_SIGN_TIMESTAMP_URL     an RFC 3161 timestamp server, or
    VELMOR_SIGN_NO_TIMESTAMP      1 to sign without one: the signatures then
                                  stop verifying when the certificate expires
    VELMOR_SIGN_TIMESTAMP_TIMEOUT how long to wait for the server, in seconds (default 60)
    VELMOR_SIGN_CA_FILE           more authorities (PEM) the signatures are checked against

The key's password reaches osslsigncode only through a pipe it inherits
(/dev/fd/N): never on a command line, in a file or in its output."""

import contextlib
import datetime
import os
import re
import subprocess

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12 as pkcs12_format
from cryptography.x509.oid import ExtendedKeyUsageOID

from . import der

PKCS12 = "VELMOR_SIGN_PKCS12"
CERT = "VELMOR_SIGN_CERT"
KEY = "VELMOR_SIGN_KEY"
PASSWORD_FILE = "VELMOR_SIGN_PASSWORD_FILE"
PASSWORD_ENV = "VELMOR_SIGN_PASSWORD_ENV"
TIMESTAMP_URL = "VELMOR_SIGN_TIMESTAMP_URL"
NO_TIMESTAMP = "VELMOR_SIGN_NO_TIMESTAMP"
TIMESTAMP_TIMEOUT = "VELMOR_SIGN_TIMESTAMP_TIMEOUT"
CA_FILE = "VELMOR_SIGN_CA_FILE"

SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
DEFAULT_TIMESTAMP_TIMEOUT = 60
# Any other tool run; only a timestamp server is expected to be slow.
TOOL_TIMEOUT = 300
# A pipe takes this much at once without a reader.
PASSWORD_LIMIT = 4096

PEM_CERTIFICATE = re.compile(
    rb"-----BEGIN CERTIFICATE-----\r?\n.*?-----END CERTIFICATE-----\r?\n?", re.S)

# The names openssl gives the purposes, which the messages use.
PURPOSE_NAMES = {
    ExtendedKeyUsageOID.SERVER_AUTH: "TLS Web Server Authentication",
    ExtendedKeyUsageOID.CLIENT_AUTH: "TLS Web Client Authentication",
    ExtendedKeyUsageOID.CODE_SIGNING: "Code Signing",
    ExtendedKeyUsageOID.EMAIL_PROTECTION: "E-mail Protection",
    ExtendedKeyUsageOID.TIME_STAMPING: "Time Stamping",
    ExtendedKeyUsageOID.OCSP_SIGNING: "OCSP Signing",
}


class ReleaseError(Exception):
    """A fault the user can mend; the message names the setting or file at fault."""


def now():
    return datetime.datetime.now(datetime.timezone.utc)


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


class Tools:
    """osslsigncode and the like, run with their output captured and none
    of the hidden variables in their environment. In a command, "{fd}"
    stands for the password pipe's descriptor."""

    def __init__(self, hidden_variables=()):
        self.hidden = tuple(hidden_variables)
        self._osslsigncode_help = None

    def _environment(self):
        environment = {name: value for name, value in os.environ.items()
                       if name not in self.hidden}
        environment["LC_ALL"] = "C"
        return environment

    def run(self, command, password=None, timeout=TOOL_TIMEOUT):
        options = dict(capture_output=True, timeout=timeout, env=self._environment(),
                       stdin=subprocess.DEVNULL)
        try:
            if password is None:
                return subprocess.run(command, **options)
            with _secret_pipe(password) as fd:
                command = [part.replace("{fd}", str(fd)) for part in command]
                return subprocess.run(command, pass_fds=(fd,), **options)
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
# What osslsigncode prints beside the reason of a failure.
NOISE = re.compile(r"^(Failed|Succeeded|Connecting to .*|Use the \"-t\" option.*|PE checksum.*)$")
# Where a timestamp server's answer (or its absence) is told.
SERVER_WORDS = re.compile(r"HTTP|CURL|connect|refused|timed out|timestamp reply", re.I)


def last_error(result):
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


# --- certificates and keys ---------------------------------------------------

def read_named_file(setting, path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise ReleaseError("%s: %s does not exist" % (setting, path))
    except IsADirectoryError:
        raise ReleaseError("%s: %s is a folder, not a file" % (setting, path))
    except OSError as error:
        raise ReleaseError("%s: cannot read %s (%s)" % (setting, path, error.strerror))


def pem_certificates(data):
    """The PEM certificates in data, as text blocks."""
    return PEM_CERTIFICATE.findall(data)


def _utc(certificate, name):
    value = getattr(certificate, name + "_utc", None)
    return value if value is not None else getattr(certificate, name).replace(
        tzinfo=datetime.timezone.utc)


def day(moment):
    return moment.strftime("%Y-%m-%d %H:%M UTC")


def fingerprint(certificate):
    """The SHA-256 fingerprint of a certificate, as a packager publishes it:
    upper-case hex pairs joined by colons."""
    return ":".join("%02X" % byte for byte in certificate.fingerprint(hashes.SHA256()))


class Certificate:
    """What the checks need of an X.509 certificate."""

    def __init__(self, data):
        try:
            self.x509 = (x509.load_pem_x509_certificate(data) if data.lstrip().startswith(b"-----")
                         else x509.load_der_x509_certificate(data))
        except ValueError as error:
            raise ValueError(str(error) or "not a certificate")
        self.pem = self.x509.public_bytes(serialization.Encoding.PEM)
        self.subject = self.x509.subject.rfc4514_string()
        self.not_before = _utc(self.x509, "not_valid_before")
        self.not_after = _utc(self.x509, "not_valid_after")
        self.fingerprint = fingerprint(self.x509)

    def _extension(self, kind):
        try:
            return self.x509.extensions.get_extension_for_class(kind).value
        except x509.ExtensionNotFound:
            return None

    def purposes(self):
        """The names of its extended key usages, or None without the extension."""
        usage = self._extension(x509.ExtendedKeyUsage)
        if usage is None:
            return None
        return [PURPOSE_NAMES.get(oid, oid.dotted_string) for oid in usage]

    def problem(self, moment):
        """Why this certificate cannot sign code at `moment`, or None."""
        if moment > self.not_after:
            return "the certificate %s expired on %s" % (self.subject, day(self.not_after))
        if moment < self.not_before:
            return "the certificate %s is valid only from %s" % (self.subject,
                                                                  day(self.not_before))
        purposes = self.purposes()
        if purposes is None or "Code Signing" not in purposes:
            return "the certificate %s is not for code signing (extended key usage: %s)" % (
                self.subject, ", ".join(purposes or ["none"]))
        usage = self._extension(x509.KeyUsage)
        if usage is not None and not usage.digital_signature:
            return "the certificate %s may not sign (key usage without digital signature)" % (
                self.subject)
        return None

    def public_key_bytes(self):
        return self.x509.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def _public_key_bytes(private_key):
    return private_key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def _is_pkcs12(data):
    """Whether data is shaped as a PKCS#12 file: SEQUENCE { INTEGER 3, ... }."""
    try:
        outer = der.read(data)
        version = der.children(outer)[0]
        return outer.tag == der.SEQUENCE and version.tag == der.INTEGER and \
            version.content == b"\x03"
    except der.DerError:
        return False


class Key:
    """The packager's certificate and key: a PKCS#12 file, or a certificate
    file (PEM, its chain after it) and a key file (PEM)."""

    def __init__(self, environ):
        pkcs12, cert, key = (environ.get(name, "") for name in (PKCS12, CERT, KEY))
        if pkcs12 and (cert or key):
            raise ReleaseError("%s and %s/%s are both set: set either the PKCS#12 file or the "
                               "certificate and key files" % (PKCS12, CERT, KEY))
        if bool(cert) != bool(key):
            given, missing = (CERT, KEY) if cert else (KEY, CERT)
            raise ReleaseError("%s is set without %s: set both, or %s instead"
                               % (given, missing, PKCS12))
        self.pkcs12, self.cert, self.key = pkcs12, cert, key
        # The setting a fault of the certificate is told under.
        self.setting = PKCS12 if pkcs12 else CERT
        self.password, self.password_setting = self._password(environ)
        if pkcs12:
            self._open_pkcs12()
        else:
            self._open_pair()
        problem = self.signer.problem(now())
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
            password = read_named_file(PASSWORD_FILE, file_name).split(b"\n", 1)[0]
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

    def _passwords(self):
        # No password given: none, or the empty one, which is no secret.
        return [self.password] if self.password is not None else [None, b""]

    def _open_pkcs12(self):
        data = read_named_file(PKCS12, self.pkcs12)
        if not data:
            raise ReleaseError("%s: %s is empty" % (PKCS12, self.pkcs12))
        if not _is_pkcs12(data):
            raise ReleaseError("%s: %s is not a PKCS#12 file (.p12, .pfx)" % (PKCS12, self.pkcs12))
        for password in self._passwords():
            try:
                private_key, leaf, others = pkcs12_format.load_key_and_certificates(data, password)
                break
            except (ValueError, TypeError):
                continue
        else:
            raise self._password_fault(PKCS12, self.pkcs12)
        if leaf is None or private_key is None:
            raise ReleaseError("%s: %s holds no certificate with its key" % (PKCS12, self.pkcs12))
        self.signer = Certificate(leaf.public_bytes(serialization.Encoding.PEM))
        self.chain = [self.signer.pem] + [other.public_bytes(serialization.Encoding.PEM)
                                          for other in others or ()]

    def _open_pair(self):
        pems = pem_certificates(read_named_file(CERT, self.cert))
        if not pems:
            raise ReleaseError("%s: %s holds no PEM certificate" % (CERT, self.cert))
        try:
            self.signer = Certificate(pems[0])
        except ValueError as error:
            raise ReleaseError("%s: %s: its first certificate cannot be read (%s)"
                               % (CERT, self.cert, error))
        self.chain = pems
        key_data = read_named_file(KEY, self.key)
        private_key = None
        # A key stored in the clear takes no password, whatever is set.
        passwords = self._passwords() if b"ENCRYPTED" in key_data else [None]
        for password in passwords:
            try:
                private_key = serialization.load_pem_private_key(key_data, password)
                break
            except (ValueError, TypeError):
                continue
        if private_key is None:
            if b"ENCRYPTED" in key_data:
                raise self._password_fault(KEY, self.key)
            raise ReleaseError("%s: %s is not a private key (PEM) that can be read"
                               % (KEY, self.key))
        if _public_key_bytes(private_key) != self.signer.public_key_bytes():
            raise ReleaseError("%s: %s is not the key of the certificate %s in %s"
                               % (KEY, self.key, self.signer.subject, CERT))

    def sign_options(self):
        """osslsigncode's options for this key, and the password to pipe."""
        options = ["-pkcs12", self.pkcs12] if self.pkcs12 else ["-certs", self.cert,
                                                               "-key", self.key]
        if self.password is not None:
            options += ["-readpass", "/dev/fd/{fd}"]
        return options, self.password


def system_certificates():
    try:
        with open(SYSTEM_CA_FILE, "rb") as f:
            return f.read()
    except OSError:
        return b""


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
        return system_certificates() + b"".join(self.key.chain) + self.ca_certificates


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
    no_timestamp = environ.get(NO_TIMESTAMP, "")
    if no_timestamp not in ("", "1"):
        raise ReleaseError("%s: %s is neither 1 nor empty" % (NO_TIMESTAMP, no_timestamp))
    if url and no_timestamp:
        raise ReleaseError("%s and %s are both set: sign with a timestamp or without one"
                           % (TIMESTAMP_URL, NO_TIMESTAMP))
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
        ca_certificates = b"".join(pem_certificates(read_named_file(CA_FILE, environ[CA_FILE])))
        if not ca_certificates:
            raise ReleaseError("%s: %s holds no PEM certificate" % (CA_FILE, environ[CA_FILE]))
    key = Key(environ)
    if not url and not no_timestamp:
        raise ReleaseError("%s is not set: an untimestamped signature stops verifying when "
                           "the certificate expires; name a timestamp server, or set %s=1 to "
                           "sign without one" % (TIMESTAMP_URL, NO_TIMESTAMP))
    return Settings(key, url or None, timeout, ca_certificates, tools)
