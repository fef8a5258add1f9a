"""Certificates and Authenticode signatures, read with asn1crypto and
verified with python3-cryptography: the certificate a signature's signer
record names, proven by its own key; the one shape a release's signature
may have (one signer record, no nested signature, no unauthenticated
attribute but one RFC 3161 timestamp, itself verified); the signature a
PE file carries in its certificate table; and a PE file's Authenticode
digest, which the signature must be over.

Chains are not followed here: osslsigncode verifies them against the
authorities given (signing.verify)."""

import base64
import binascii
import datetime
import hashlib
import re
import struct

from asn1crypto import algos, cms, core, parser, tsp
from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID

from .. import pe

PEM_CERTIFICATE = re.compile(
    rb"-----BEGIN CERTIFICATE-----\r?\n.*?-----END CERTIFICATE-----\r?\n?", re.S)
PEM_SIGNATURE_BEGIN = b"-----BEGIN PKCS7-----\n"
PEM_SIGNATURE_END = b"-----END PKCS7-----\n"

# The names openssl gives the purposes, which the messages use.
PURPOSE_NAMES = {
    ExtendedKeyUsageOID.SERVER_AUTH: "TLS Web Server Authentication",
    ExtendedKeyUsageOID.CLIENT_AUTH: "TLS Web Client Authentication",
    ExtendedKeyUsageOID.CODE_SIGNING: "Code Signing",
    ExtendedKeyUsageOID.EMAIL_PROTECTION: "E-mail Protection",
    ExtendedKeyUsageOID.TIME_STAMPING: "Time Stamping",
    ExtendedKeyUsageOID.OCSP_SIGNING: "OCSP Signing",
}

SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
# What a signature may not carry outside what its signer signed, by name.
UNAUTHENTICATED_NAMES = {
    "1.3.6.1.4.1.311.2.4.1": "a nested signature",
    "1.2.840.113549.1.9.6": "a countersignature (an old-style timestamp)",
}
DIGESTS = {"sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}
# The certificate table: one WIN_CERTIFICATE, revision 2.0, PKCS#7 signed data.
WIN_CERT_REVISION = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


class SignatureProblem(ValueError):
    pass


# --- certificates ------------------------------------------------------------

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


# --- the signature in a PE file ------------------------------------------------

def pe_signature(data):
    """The signature (DER) that a PE file carries in its certificate
    table, or None for an unsigned file. The table must be one
    WIN_CERTIFICATE at the end of the file, as signing writes it: its
    signature, then zeros to the next multiple of 8, and nothing else."""
    try:
        image = pe.PeFile(data)
    except pe.PeError as error:
        raise SignatureProblem(str(error))
    if len(image.directories) <= pe.DIRECTORY_SECURITY:
        return None
    offset, size = image.directories[pe.DIRECTORY_SECURITY]
    if offset == 0 and size == 0:
        return None
    if offset + size != len(data) or size < 8:
        raise SignatureProblem("its certificate table (%d bytes at %d) does not end the file "
                               "(%d bytes)" % (size, offset, len(data)))
    length, revision, kind = struct.unpack_from("<IHH", data, offset)
    if revision != WIN_CERT_REVISION or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        raise SignatureProblem("its certificate table holds an entry of revision %#x, type %d, "
                               "where a signature is revision 0x200, type 2" % (revision, kind))
    if length > size or (size - length) >= 8:
        raise SignatureProblem("its certificate table is %d bytes, its entry %d: it holds "
                               "more than one signature" % (size, length))
    blob = data[offset + 8:offset + length]
    if data[offset + length:] != b"\0" * (size - length):
        raise SignatureProblem("its certificate table has bytes after its signature")
    # The signature's own length, from its DER header: what follows it
    # inside the entry is padding, which must be zeros.
    try:
        own = len(core.Asn1Value.load(blob, strict=False).dump())
    except (ValueError, TypeError) as error:
        raise SignatureProblem("its signature cannot be read (%s)" % error)
    if blob[own:].strip(b"\0") or len(blob) - own >= 8:
        raise SignatureProblem("its certificate table has %d bytes after its signature, where "
                               "signing pads it with fewer than 8 zeros" % (len(blob) - own))
    return blob[:own]


def authenticode_digest(data, algorithm="sha256"):
    """The Authenticode digest of a PE file: every byte but the checksum
    field, the certificate table's directory entry and the table itself."""
    image = pe.PeFile(data)
    entry = image.directories_offset + 8 * pe.DIRECTORY_SECURITY
    end = len(data)
    if len(image.directories) > pe.DIRECTORY_SECURITY:
        offset, size = image.directories[pe.DIRECTORY_SECURITY]
        if offset:
            end = offset
    digest = hashlib.new(algorithm)
    digest.update(data[:image.checksum_offset])
    digest.update(data[image.checksum_offset + 4:entry])
    digest.update(data[entry + 8:end])
    return digest.digest()


def pem_signature(der):
    """A signature (DER) as PEM, line for line as osslsigncode writes it."""
    text = base64.b64encode(der)
    return (PEM_SIGNATURE_BEGIN + b"".join(text[at:at + 64] + b"\n"
                                           for at in range(0, len(text), 64))
            + PEM_SIGNATURE_END)


def signature_of_pem(data):
    """The DER of a detached signature written as pem_signature writes it."""
    if not (data.startswith(PEM_SIGNATURE_BEGIN) and data.endswith(PEM_SIGNATURE_END)):
        raise SignatureProblem("it is no PKCS#7 signature in PEM, alone in its file")
    try:
        der = base64.b64decode(data[len(PEM_SIGNATURE_BEGIN):-len(PEM_SIGNATURE_END)],
                               validate=False)
    except (binascii.Error, ValueError) as error:
        raise SignatureProblem("its PEM text cannot be read (%s)" % error)
    if pem_signature(der) != data:
        raise SignatureProblem("it is not written as sign-release writes a detached signature "
                               "(PEM, 64 characters a line, nothing else)")
    return der


# --- a signature and its signer ------------------------------------------------

class _SpcAttribute(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class _DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class _SpcIndirectDataContent(core.Sequence):
    _fields = [("data", _SpcAttribute), ("message_digest", _DigestInfo)]


def _attributes(attributes, what):
    """{dotted type: the one value} of signed attributes; more than one
    value, or a type twice, is a fault."""
    found = {}
    for attribute in attributes:
        kind = attribute["type"].dotted
        if kind in found:
            raise SignatureProblem("%s name %s twice" % (what, kind))
        if len(attribute["values"]) != 1:
            raise SignatureProblem("%s give %s %d values" % (what, kind, len(attribute["values"])))
        found[kind] = attribute["values"][0]
    return found


def _hash(name, data):
    if name not in DIGESTS:
        raise SignatureProblem("it uses the digest %s, where a release's signature uses SHA-256"
                               % name)
    digest = hashes.Hash(DIGESTS[name]())
    digest.update(data)
    return digest.finalize()


def _verify_key(certificate, signer_info, signed_bytes):
    """Whether the certificate's own public key verifies the signer record's
    signature over signed_bytes."""
    key = certificate.x509.public_key()
    digest = DIGESTS[signer_info["digest_algorithm"]["algorithm"].native]()
    value = signer_info["signature"].native
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(value, signed_bytes, padding.PKCS1v15(), digest)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(value, signed_bytes, ec.ECDSA(digest))
        else:
            raise SignatureProblem("its signer's key is of a kind this check does not read")
    except (InvalidSignature, UnsupportedAlgorithm, ValueError):
        return False
    return True


class SignedRecord:
    """One PKCS#7 SignedData with exactly one signer record, whose
    certificate is in its bag (the only one there of that serial number,
    with the issuer named in the same bytes) and whose key verifies the
    signature over the signed attributes, which hold the content's digest.
    `what` names it in the messages ("its signature", "its timestamp")."""

    def __init__(self, content_info, what, content_type):
        self.what = what
        if content_info["content_type"].native != "signed_data":
            raise SignatureProblem("%s is no signed data (%s)" % (
                what, content_info["content_type"].dotted))
        signed = content_info["content"]
        infos = signed["signer_infos"]
        if len(infos) != 1:
            raise SignatureProblem("%s holds %d signer records, where it has one"
                                   % (what, len(infos)))
        if not isinstance(signed["crls"], core.Void):
            raise SignatureProblem("%s carries revocation lists" % what)
        encapsulated = signed["encap_content_info"]
        if encapsulated["content_type"].dotted != content_type:
            raise SignatureProblem("%s is over content of type %s, not %s" % (
                what, encapsulated["content_type"].dotted, content_type))
        content = encapsulated["content"]
        if content_type == SPC_INDIRECT_DATA:
            # The digest is over the SEQUENCE's contents, without its header.
            digested = content.parsed.contents
            self.content = _SpcIndirectDataContent.load(parser.emit(0, 1, 16, digested))
        else:
            digested = content.contents
            self.content = tsp.TSTInfo.load(digested)
        info = self.signer_info = infos[0]
        if info["sid"].name != "issuer_and_serial_number":
            raise SignatureProblem("%s names its signer by key identifier, not by issuer and "
                                   "serial number" % what)
        signed_attributes = info["signed_attrs"]
        if not signed_attributes.native:
            raise SignatureProblem("%s has no signed attributes" % what)
        attributes = _attributes(signed_attributes, "the signed attributes of %s" % what)
        if attributes.get("1.2.840.113549.1.9.3") is None or \
                attributes["1.2.840.113549.1.9.3"].dotted != content_type:
            raise SignatureProblem("the signed attributes of %s do not name its content's type"
                                   % what)
        digest_name = info["digest_algorithm"]["algorithm"].native
        if attributes.get("1.2.840.113549.1.9.4") is None or \
                attributes["1.2.840.113549.1.9.4"].native != _hash(digest_name, digested):
            raise SignatureProblem("the signed attributes of %s do not hold its content's digest"
                                   % what)
        self.signer = self._signer(signed, info)
        # Signed as a SET OF, where it is stored [0] IMPLICIT.
        signed_bytes = b"\x31" + signed_attributes.dump()[1:]
        if not _verify_key(self.signer, info, signed_bytes):
            raise SignatureProblem("%s does not verify with the key of %s, the certificate its "
                                   "signer record names" % (what, self.signer.subject))

    def _signer(self, signed, info):
        identity = info["sid"].chosen
        serial = identity["serial_number"].native
        candidates = []
        bag = signed["certificates"]
        for choice in [] if isinstance(bag, core.Void) else bag:
            if choice.name != "certificate":
                raise SignatureProblem("%s carries a certificate of another kind (%s)"
                                       % (self.what, choice.name))
            if choice.chosen.serial_number == serial:
                candidates.append(choice.chosen)
        if not candidates:
            raise SignatureProblem("the certificate of the signer of %s (serial number %X) is not "
                                   "in it" % (self.what, serial))
        if len(candidates) > 1:
            raise SignatureProblem(
                "%d certificates in %s could answer its signer record (serial number %X: %s): "
                "which one signed is not settled" % (
                    len(candidates), self.what, serial,
                    "; ".join(Certificate(c.dump()).subject + " issued by "
                              + c.issuer.human_friendly for c in candidates)))
        candidate = candidates[0]
        if identity["issuer"].dump() != candidate["tbs_certificate"]["issuer"].dump():
            raise SignatureProblem(
                "the signer record of %s names the issuer %s in other bytes than its "
                "certificate (%s)" % (self.what, identity["issuer"].human_friendly,
                                      candidate.issuer.human_friendly))
        return Certificate(candidate.dump())


class Signature:
    """An Authenticode signature (DER) held to the shape a release's
    signature has: read here, its problems raised as SignatureProblem.
    `signer` is the certificate whose key proved it, `image_digest` the
    (algorithm, digest) of the PE file it signs, `timestamped` whether it
    carries an RFC 3161 timestamp (verified here as far as its own key)."""

    def __init__(self, der):
        try:
            self._read(der)
        except SignatureProblem:
            raise
        except (ValueError, TypeError, KeyError, AttributeError) as error:
            raise SignatureProblem("its signature cannot be read as Authenticode (%s)" % (
                str(error).splitlines()[0] if str(error) else type(error).__name__))

    def _read(self, der):
        info = cms.ContentInfo.load(der, strict=True)
        record = SignedRecord(info, "its signature", SPC_INDIRECT_DATA)
        self.signer = record.signer
        content = record.content
        if content["data"]["type"].dotted != SPC_PE_IMAGE_DATA:
            raise SignatureProblem("its signature is not over a PE file's digest (%s)"
                                   % content["data"]["type"].dotted)
        self.image_digest = (content["message_digest"]["digest_algorithm"]["algorithm"].native,
                             content["message_digest"]["digest"].native)
        self.timestamped = False
        unsigned = record.signer_info["unsigned_attrs"]
        for attribute in [] if isinstance(unsigned, core.Void) else unsigned:
            kind = attribute["type"].dotted
            if kind == RFC3161_TIMESTAMP and not self.timestamped and \
                    len(attribute["values"]) == 1:
                self._timestamp(attribute["values"][0], record.signer_info)
                self.timestamped = True
                continue
            if kind == RFC3161_TIMESTAMP:
                name = "a second RFC 3161 timestamp"
            else:
                name = UNAUTHENTICATED_NAMES.get(kind, "an unauthenticated attribute")
            raise SignatureProblem("its signature carries %s (%s, %d bytes), which no one signed"
                                   % (name, kind, len(attribute.dump())))

    @staticmethod
    def _timestamp(token, signer_info):
        record = SignedRecord(token, "its timestamp", "1.2.840.113549.1.9.16.1.4")
        if not isinstance(record.signer_info["unsigned_attrs"], core.Void):
            raise SignatureProblem("its timestamp carries unauthenticated attributes")
        imprint = record.content["message_imprint"]
        algorithm = imprint["hash_algorithm"]["algorithm"].native
        if imprint["hashed_message"].native != _hash(algorithm, signer_info["signature"].native):
            raise SignatureProblem("its timestamp is not over its signature")

    def digest_problem(self, program):
        """Why this signature is not over the PE file `program`, or None."""
        algorithm, digest = self.image_digest
        if algorithm not in DIGESTS:
            return "its signature is over a %s digest, where a release's is SHA-256" % algorithm
        actual = authenticode_digest(program, algorithm)
        if actual != digest:
            return ("its signature is over another program (Authenticode digest %s, the "
                    "rebuilt program's %s)" % (digest.hex().upper(), actual.hex().upper()))
        return None
