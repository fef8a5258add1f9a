"""The packager's signing settings: where the key and its password come
from, the timestamp server, more authorities, and the checks of each,
with the certificate and key read as objects (python3-cryptography). The
settings are the table SETTINGS, which tools/sign-release's help and the
table of docs/release.md are made from.

The key's password reaches osslsigncode only through a pipe it inherits
(/dev/fd/N): never on a command line, in a file or in its output.

    python3 -m velmor_tools.release.settings [--markdown]
        prints the settings as sign-release's help lists them, or as the
        table of docs/release.md"""

import os
import re
import sys
import textwrap

from asn1crypto import pkcs12 as pkcs12_structure
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12 as pkcs12_format

from .cms import Certificate, chain_problem, now, pem_certificates, pem_certificates_text
from .runner import ReleaseError, Tools, read_named_file

PKCS12 = "VELMOR_SIGN_PKCS12"
CERT = "VELMOR_SIGN_CERT"
KEY = "VELMOR_SIGN_KEY"
PASSWORD_FILE = "VELMOR_SIGN_PASSWORD_FILE"
PASSWORD_ENV = "VELMOR_SIGN_PASSWORD_ENV"
TIMESTAMP_URL = "VELMOR_SIGN_TIMESTAMP_URL"
NO_TIMESTAMP = "VELMOR_SIGN_NO_TIMESTAMP"
TIMESTAMP_TIMEOUT = "VELMOR_SIGN_TIMESTAMP_TIMEOUT"
CA_FILE = "VELMOR_SIGN_CA_FILE"

DEFAULT_TIMESTAMP_TIMEOUT = 60

# Every setting, from the environment: (the variables, what they give), in
# the words of docs/release.md (`code` marks a name).
SETTINGS = (
    ((PKCS12,), "the certificate and its private key in one PKCS#12 file (`.p12`, `.pfx`)"),
    ((CERT, KEY), "or: the certificate (PEM; its chain may follow it) and its private key "
                  "(PEM)"),
    ((PASSWORD_FILE,), "a file whose first line is the key's password"),
    ((PASSWORD_ENV,), "or: the name of the environment variable that holds it (as a CI "
                      "system fills it from its secrets)"),
    ((TIMESTAMP_URL,), "a timestamp server (RFC 3161); without one the run refuses, unless"),
    ((NO_TIMESTAMP,), "is `1`: the signatures are made without a timestamp, and stop "
                      "verifying when the certificate expires"),
    ((TIMESTAMP_TIMEOUT,), "how long to wait for it, in seconds (default %d)"
                           % DEFAULT_TIMESTAMP_TIMEOUT),
    ((CA_FILE,), "more authority certificates (PEM) to check the signatures against, when the "
                 "key file lacks its chain and the root is not among the system's"),
)
NAMES = tuple(name for names, _ in SETTINGS for name in names)
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
# A pipe takes this much at once without a reader.
PASSWORD_LIMIT = 4096


def markdown_table():
    """The settings as the table of docs/release.md."""
    lines = ["| Setting (environment) | What it gives |", "|---|---|"]
    for names, text in SETTINGS:
        lines.append("| %s | %s |" % (", ".join("`%s`" % name for name in names), text))
    return "\n".join(lines) + "\n"


def help_text(indent=4, width=79):
    """The settings as sign-release's help lists them."""
    column = indent + max(len(", ".join(names)) for names, _ in SETTINGS) + 2
    lines = []
    for names, text in SETTINGS:
        lead = (" " * indent + ", ".join(names)).ljust(column)
        lines += textwrap.wrap(text.replace("`", ""), width, initial_indent=lead,
                               subsequent_indent=" " * column)
    return "\n".join(lines)


def _public_key_bytes(private_key):
    return private_key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def _is_pkcs12(data):
    """Whether data is shaped as a PKCS#12 file: a PFX of version 3."""
    try:
        return pkcs12_structure.Pfx.load(data, strict=True)["version"].native == "v3"
    except (ValueError, TypeError, KeyError):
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
        # The rules check-release holds a release's signer to, and its
        # signature's certificates: the signer's chain, and nothing else.
        problem = self.signer.problem(now())
        if problem:
            raise ReleaseError("%s: %s" % (self.setting, problem))
        problem = chain_problem(self.signer, [Certificate(other) for other in self.chain[1:]],
                                "%s holds" % (self.pkcs12 or self.cert))
        if problem:
            raise ReleaseError("%s: %s: a release's signature carries the signer's chain alone; "
                               "take the others out of it" % (self.setting, problem))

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
        certificates = pem_certificates(read_named_file(CERT, self.cert))
        if not certificates:
            raise ReleaseError("%s: %s holds no PEM certificate" % (CERT, self.cert))
        try:
            self.signer = Certificate(certificates[0])
            self.chain = [self.signer.pem] + [Certificate(other).pem
                                              for other in certificates[1:]]
        except ValueError as error:
            raise ReleaseError("%s: %s: a certificate in it cannot be read (%s)"
                               % (CERT, self.cert, error))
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
        ca_certificates = pem_certificates_text(pem_certificates(read_named_file(
            CA_FILE, environ[CA_FILE])))
        if not ca_certificates:
            raise ReleaseError("%s: %s holds no PEM certificate" % (CA_FILE, environ[CA_FILE]))
    key = Key(environ)
    if not url and not no_timestamp:
        raise ReleaseError("%s is not set: an untimestamped signature stops verifying when "
                           "the certificate expires; name a timestamp server, or set %s=1 to "
                           "sign without one" % (TIMESTAMP_URL, NO_TIMESTAMP))
    return Settings(key, url or None, timeout, ca_certificates, tools)


def main(argv):
    sys.stdout.write(markdown_table() if argv[1:] == ["--markdown"] else help_text() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
