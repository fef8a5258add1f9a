"""Signing keys of the tests' own: a certificate authority made at test
time in a temporary folder, the certificates it issues (code signing,
expired, for another purpose, timestamping), a timestamp server answering
from its timestamping certificate, and the settings that hand a good key
to tools/sign-release. Nothing of it is kept: the folder goes
with `remove_authority`."""

import http.server
import os
import secrets
import shutil
import subprocess
import tempfile
import threading
import time

DAY = 86400

CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
database = {folder}/index.txt
new_certs_dir = {folder}/issued
serial = {folder}/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[code_signing]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[server]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[no_purpose]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
[code_signing_without_digital_signature]
basicConstraints = CA:false
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning
[timestamping]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = {folder}/tsa-serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
ess_cert_id_alg = sha256
"""


def run(command, **options):
    return subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, timeout=300,
                          **options)


def checked(command, **options):
    result = run(command, **options)
    if result.returncode != 0:
        raise AssertionError("%s failed: %s" % (command[:3], result.stderr.decode(
            "utf-8", "replace")[-2000:]))
    return result


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Authority:
    """A certificate authority of our own, in a temporary folder, and the
    keys and certificates it issues there. The password is made afresh."""

    def __init__(self, name="Velmor Test Authority"):
        self.folder = tempfile.mkdtemp(prefix="velmor-signing-keys-")
        os.mkdir(os.path.join(self.folder, "issued"))
        write(self.path("index.txt"), b"")
        write(self.path("serial"), b"1000\n")
        self.config = self.path("ca.cnf")
        write(self.config, CA_CONFIG.format(folder=self.folder).encode())
        self.password = secrets.token_urlsafe(18)
        # With a line end, as an editor leaves it: the first line counts.
        self.password_file = self.path("password")
        write(self.password_file, self.password.encode() + b"\n")
        self.ca_key = self.key("ca")
        self.ca = self.path("ca.pem")
        checked(["openssl", "req", "-x509", "-new", "-key", self.ca_key, "-out", self.ca,
                 "-subj", "/CN=" + name, "-days", "30",
                 "-addext", "basicConstraints=critical,CA:true",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"])

    def path(self, name):
        return os.path.join(self.folder, name)

    def key(self, name):
        path = self.path(name + ".key")
        checked(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                 "-out", path])
        return path

    def issue(self, name, extensions, start=-DAY, end=DAY, stem=None, key=None, serial=None):
        """(certificate, key) for CN=<name>, valid from now + start to now + end,
        as <stem>.pem and <stem>.key (or the key given); of the serial number
        given (an int), or the next one."""
        stem = stem or name.replace(" ", "-")
        if serial is not None:
            digits = b"%X" % serial
            write(self.path("serial"), b"0" * (len(digits) % 2) + digits + b"\n")
        key = key or self.key(stem)
        request = self.path(stem + ".csr")
        checked(["openssl", "req", "-new", "-key", key, "-subj", "/CN=" + name, "-out", request])
        certificate = self.path(stem + ".pem")
        stamp = lambda offset: time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + offset))
        checked(["openssl", "ca", "-batch", "-config", self.config, "-cert", self.ca,
                 "-keyfile", self.ca_key, "-extensions", extensions, "-notext",
                 "-startdate", stamp(start), "-enddate", stamp(end),
                 "-in", request, "-out", certificate])
        return certificate, key

    def pkcs12(self, name, certificate, key):
        """The certificate, its key and the authority in one file, under the password."""
        path = self.path(name + ".p12")
        checked(["openssl", "pkcs12", "-export", "-in", certificate, "-inkey", key,
                 "-certfile", self.ca, "-passout", "file:" + self.password_file, "-out", path])
        return path

    def encrypted(self, key):
        path = key + ".encrypted"
        checked(["openssl", "pkey", "-in", key, "-aes256", "-passout",
                 "file:" + self.password_file, "-out", path])
        return path

    def timestamping(self):
        """(certificate, key) of its timestamp server, made the first time."""
        certificate, key = self.path("tsa.pem"), self.path("tsa.key")
        if not os.path.exists(certificate):
            self.issue("Velmor Test Timestamps", "timestamping", stem="tsa")
        return certificate, key

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


_authority = None


def authority():
    global _authority
    if _authority is None:
        _authority = Authority()
    return _authority


def authority_folder():
    return _authority.folder if _authority is not None else None


def remove_authority():
    global _authority
    if _authority is not None:
        _authority.remove()
        _authority = None


def osslsigncode_verify(path, *options):
    ca = authority().ca
    return run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca] + list(options)
               + ["-in", path])


def verified(result):
    return result.returncode == 0 and b"Signature verification: ok" in result.stdout


def signer_settings():
    """A good code-signing key as a PKCS#12 file, with its password file."""
    keys = authority()
    if not hasattr(keys, "signer_p12"):
        certificate, key = keys.issue("Velmor Test Signer", "code_signing")
        keys.signer_certificate, keys.signer_key = certificate, key
        keys.signer_p12 = keys.pkcs12("signer", certificate, key)
    return {"VELMOR_SIGN_PKCS12": keys.signer_p12, "VELMOR_SIGN_PASSWORD_FILE": keys.password_file,
            # The tests' signatures need no timestamp: they are gone with the authority.
            "VELMOR_SIGN_NO_TIMESTAMP": "1"}


def timestamped(settings, url):
    """The settings with a timestamp server instead of none."""
    settings = dict(settings, VELMOR_SIGN_TIMESTAMP_URL=url)
    settings.pop("VELMOR_SIGN_NO_TIMESTAMP", None)
    return settings


class TimestampServer:
    """An RFC 3161 server on a local port, answering with openssl ts from
    a timestamping certificate of the test authority; it answers only the
    first `answers` requests (None: all) and fails the others."""

    def __init__(self, answers=None, keys=None):
        keys = keys or authority()
        keys.timestamping()
        self.requests = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):

            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                server.requests += 1
                if answers is not None and server.requests > answers:
                    self.send_error(500)
                    return
                with tempfile.TemporaryDirectory(dir=keys.folder) as folder:
                    write(os.path.join(folder, "query"), query)
                    checked(["openssl", "ts", "-reply", "-config", keys.config, "-queryfile",
                             os.path.join(folder, "query"), "-out",
                             os.path.join(folder, "reply")])
                    reply = read(os.path.join(folder, "reply"))
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
