"""Certificates and Authenticode signatures, read with asn1crypto and
verified with python3-cryptography: the certificate a signature's signer
record names, proven by its own key; the rules a signer's certificate and
a timestamp server's must meet, which sign-release and check-release both
apply; the one form a release's signature has, byte for byte as signing
writes it (one signer record, the signer's chain and no other
certificate, no unauthenticated attribute but one RFC 3161 timestamp,
itself verified, every unsigned field as signing writes it); the
signature a PE file carries in its certificate table; and a PE file's
Authenticode digest, which the signature must be over.

Chains to the authorities are not followed here: osslsigncode verifies
them against the authorities given (signing.verify)."""

import datetime
import hashlib
import struct

from asn1crypto import algos, cms, core, pem, tsp, x509 as asn1_x509
from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID

from .. import pe

# The names openssl gives the purposes, which the messages use.
PURPOSE_NAMES = {
    ExtendedKeyUsageOID.SERVER_AUTH: "TLS Web Server Authentication",
    ExtendedKeyUsageOID.CLIENT_AUTH: "TLS Web Client Authentication",
    ExtendedKeyUsageOID.CODE_SIGNING: "Code Signing",
    ExtendedKeyUsageOID.EMAIL_PROTECTION: "E-mail Protection",
    ExtendedKeyUsageOID.TIME_STAMPING: "Time Stamping",
    ExtendedKeyUsageOID.OCSP_SIGNING: "OCSP Signing",
}
CODE_SIGNING = "Code Signing"
TIME_STAMPING = "Time Stamping"

# What Authenticode adds to CMS, named in asn1crypto's tables as its own
# tsp module names tst_info.
cms.ContentType._map["1.3.6.1.4.1.311.2.1.4"] = "spc_indirect_data"
SPC_INDIRECT_DATA = "spc_indirect_data"
TIMESTAMP_ATTRIBUTE = "microsoft_time_stamp_token"
# What a signature may not carry outside what its signer signed, by name.
UNAUTHENTICATED_NAMES = {
    "microsoft_nested_signature": "a nested signature",
    "counter_signature": "a countersignature (an old-style timestamp)",
}
DIGESTS = {"sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}
# The one digest sign-release signs with (osslsigncode -h sha256).
RELEASE_DIGEST = "sha256"
# The certificate table: one WIN_CERTIFICATE, revision 2.0, PKCS#7 signed data.
WIN_CERT_REVISION = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
PEM_SIGNATURE = "PKCS7"
# How far a timestamp server's clock may run ahead of ours.
CLOCK_SKEW = datetime.timedelta(minutes=5)


class SignatureProblem(ValueError):
    pass


# --- certificates ------------------------------------------------------------

def pem_certificates(data):
    """The certificates (DER) of the PEM blocks in data; text between the
    blocks, as certificate bundles carry, is passed over."""
    try:
        return [der for kind, _, der in pem.unarmor(data, multiple=True)
                if kind == "CERTIFICATE"]
    except ValueError:
        return []


def pem_certificates_text(certificates):
    """Certificates (DER) as one PEM text, as the verifiers read them."""
    return b"".join(pem.armor("CERTIFICATE", der) for der in certificates)


def _utc(certificate, name):
    value = getattr(certificate, name + "_utc", None)
    return value if value is not None else getattr(certificate, name).replace(
        tzinfo=datetime.timezone.utc)


def day(moment):
    return moment.strftime("%Y-%m-%d %H:%M UTC")


def second(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S UTC")


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def fingerprint(certificate):
    """The SHA-256 fingerprint of a certificate, as a packager publishes it:
    upper-case hex pairs joined by colons."""
    return ":".join("%02X" % byte for byte in certificate.fingerprint(hashes.SHA256()))


class Certificate:
    """What the checks need of an X.509 certificate, and the rules a
    signer's and a timestamp server's certificate must meet."""

    def __init__(self, data):
        try:
            self.x509 = (x509.load_pem_x509_certificate(data) if data.lstrip().startswith(b"-----")
                         else x509.load_der_x509_certificate(data))
        except ValueError as error:
            raise ValueError(str(error) or "not a certificate")
        self.der = self.x509.public_bytes(serialization.Encoding.DER)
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

    def is_authority(self):
        constraints = self._extension(x509.BasicConstraints)
        return constraints is not None and constraints.ca

    def problem(self, moment, purpose=CODE_SIGNING, moment_words=None):
        """Why this certificate cannot sign for `purpose` at `moment`, or
        None: valid then, no authority's, the purpose in its extended key
        usage, digital signatures in its key usage. `moment_words` name the
        moment where it is not now."""
        if not self.not_before <= moment <= self.not_after:
            if moment_words:
                return "the certificate %s is valid from %s to %s, not at %s" % (
                    self.subject, day(self.not_before), day(self.not_after), moment_words)
            if moment > self.not_after:
                return "the certificate %s expired on %s" % (self.subject, day(self.not_after))
            return "the certificate %s is valid only from %s" % (self.subject,
                                                                  day(self.not_before))
        if self.is_authority():
            return ("the certificate %s is an authority's (basic constraints CA:true), not one "
                    "issued for %s" % (self.subject, purpose.lower()))
        purposes = self.purposes()
        if purposes is None or purpose not in purposes:
            return "the certificate %s is not for %s (extended key usage: %s)" % (
                self.subject, purpose.lower(), ", ".join(purposes or ["none"]))
        usage = self._extension(x509.KeyUsage)
        if usage is not None and not usage.digital_signature:
            return "the certificate %s may not sign (key usage without digital signature)" % (
                self.subject)
        return None

    def public_key_bytes(self):
        return self.x509.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)

    def issued(self, child):
        """Whether this certificate issued `child`: named as its issuer, and
        its key verifies the child's signature."""
        if child.x509.issuer.public_bytes() != self.x509.subject.public_bytes():
            return False
        key, algorithm = self.x509.public_key(), child.x509.signature_hash_algorithm
        try:
            if isinstance(key, rsa.RSAPublicKey):
                key.verify(child.x509.signature, child.x509.tbs_certificate_bytes,
                           padding.PKCS1v15(), algorithm)
            elif isinstance(key, ec.EllipticCurvePublicKey):
                key.verify(child.x509.signature, child.x509.tbs_certificate_bytes,
                           ec.ECDSA(algorithm))
            else:
                return False
        except (InvalidSignature, UnsupportedAlgorithm, ValueError, TypeError):
            return False
        return True


def chain_of(signer, others):
    """(the signer's chain, the rest): the signer, then the certificate of
    `others` that issued it, then that one's issuer, as far as `others`
    go; the rest is every certificate of `others` not in the chain (a
    chain's certificate twice is in the rest once)."""
    chain, rest = [signer], list(others)
    while not chain[-1].issued(chain[-1]):
        issuer = next((other for other in rest if other.issued(chain[-1])), None)
        if issuer is None:
            break
        chain.append(issuer)
        rest.remove(issuer)
    return chain, rest


def chain_problem(signer, others, what):
    """Why `others` are not the signer's chain alone, each once, or None."""
    _, rest = chain_of(signer, others)
    if not rest:
        return None
    return "%s %s besides its signer's chain: %s" % (
        what, "a certificate" if len(rest) == 1 else "%d certificates" % len(rest),
        "; ".join("%s (%d bytes)" % (other.subject, len(other.der)) for other in rest))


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


def authenticode_digest(data, algorithm=RELEASE_DIGEST):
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
    return pem.armor(PEM_SIGNATURE, der)


def signature_of_pem(data):
    """The DER of a detached signature written as pem_signature writes it."""
    try:
        kind, _, der = pem.unarmor(data)
    except ValueError:
        kind = der = None
    if kind != PEM_SIGNATURE or pem_signature(der) != data:
        raise SignatureProblem("it is no PKCS#7 signature in PEM, alone in its file, as "
                               "sign-release writes it (64 characters a line, nothing else)")
    return der


# --- the Authenticode content --------------------------------------------------

class _SpcAttributeType(core.ObjectIdentifier):
    _map = {"1.3.6.1.4.1.311.2.1.15": "spc_pe_image_data"}


class _SpcAttribute(core.Sequence):
    _fields = [("type", _SpcAttributeType), ("value", core.Any, {"optional": True})]


class _DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", _SpcAttribute), ("message_digest", _DigestInfo)]


cms.ContentInfo._oid_specs[SPC_INDIRECT_DATA] = SpcIndirectDataContent


class _CertificatesInTheirOrder(cms.CertificateSet):
    """A certificate bag encoded in the order it holds, as a timestamp
    server may write it, where DER would sort it."""

    _set_contents = core.SequenceOf._set_contents


# --- the one form a release's signature has -------------------------------------

# The fields of a SignedData by their paths, in the messages' words.
FIELD_WORDS = (
    (("content_type",), "its content type"),
    (("content", "version"), "its version"),
    (("content", "digest_algorithms"), "its list of digest algorithms"),
    (("content", "encap_content_info"), "its signed content"),
    (("content", "certificates"), "its certificates"),
    (("content", "crls"), "its revocation lists"),
    (("content", "signer_infos", "0", "version"), "its signer record's version"),
    (("content", "signer_infos", "0", "sid"), "its signer record's naming of its signer"),
    (("content", "signer_infos", "0", "digest_algorithm"), "its signer record's digest "
                                                           "algorithm"),
    (("content", "signer_infos", "0", "signed_attrs"), "its signed attributes"),
    (("content", "signer_infos", "0", "signature_algorithm"), "its signer record's signature "
                                                              "algorithm"),
    (("content", "signer_infos", "0", "signature"), "its signature value"),
    (("content", "signer_infos", "0", "unsigned_attrs"), "its unsigned attributes"),
    (("content", "signer_infos"), "its signer records"),
)


def _field_words(path):
    if not path:
        return "its outer wrapper"
    for prefix, words in FIELD_WORDS:
        if tuple(path[:len(prefix)]) == prefix:
            return "%s (%s)" % (words, ".".join(path[1:] if path[:1] == ("content",) else path)
                                or "its outer wrapper")
    return ".".join(path)


def _value_words(value):
    """A field's value in words, where it has words: an algorithm, an
    object identifier, a number, a certificate, a list of them; else None."""
    if isinstance(value, core.Void):
        return "absent"
    if _is_algorithm(value):
        algorithm = value["algorithm"]
        parameters = value["parameters"] if "parameters" in value else core.Void()
        words = ("%s (%s)" % (algorithm.native, algorithm.dotted)
                 if algorithm.native != algorithm.dotted
                 else "an algorithm of no known name (%s)" % algorithm.dotted)
        if not isinstance(parameters, (core.Void, core.Null)):
            words += " with %d bytes of parameters" % len(parameters.dump())
        return words
    if isinstance(value, core.ObjectIdentifier):
        return "%s (%s)" % (value.native, value.dotted)
    if isinstance(value, core.Integer):
        return str(value.native)
    if isinstance(value, cms.CertificateChoices) and value.name == "certificate":
        return value.chosen.subject.human_friendly
    if isinstance(value, core.SequenceOf):
        parts = [_value_words(child) for child in value]
        return "[%s]" % ", ".join(parts) if None not in parts else None
    return None


def _is_algorithm(value):
    return isinstance(value, core.Sequence) and "algorithm" in [name for name, _, _
                                                                 in value._fields]


def _children(value):
    """(name, child) of a constructed value as its schema names them; none
    for an algorithm or a certificate, which the messages name whole."""
    if _is_algorithm(value) or isinstance(value, cms.CertificateChoices):
        return None
    if isinstance(value, core.Any) or isinstance(value, core.ParsableOctetString):
        parsed = value.parsed
        return None if parsed is None else [("", parsed)]
    if isinstance(value, core.Choice):
        return [(value.name, value.chosen)]
    if isinstance(value, core.Sequence):
        return [(name, value[name]) for name, _, _ in value._fields]
    if isinstance(value, core.SequenceOf):
        return [(str(index), child) for index, child in enumerate(value)]
    return None


def first_difference(found, canonical, path=()):
    """(path, found value, canonical value) of the deepest field whose
    bytes differ, or None where the two are the same bytes."""
    if found.dump() == canonical.dump():
        return None
    try:
        found_children, canonical_children = _children(found), _children(canonical)
    except (ValueError, TypeError, KeyError):
        found_children = canonical_children = None
    if found_children is not None and canonical_children is not None \
            and type(found) is type(canonical) \
            and [name for name, _ in found_children] == [name for name, _ in canonical_children]:
        for (name, child), (_, other) in zip(found_children, canonical_children):
            difference = first_difference(child, other, path + ((name,) if name else ()))
            if difference is not None:
                return difference
    return path, found, canonical


def form_problem(what, found_der, canonical_der, by="signing"):
    """Why `found_der` is not `canonical_der`, byte for byte, naming the
    field and its bytes; None where they are the same."""
    if found_der == canonical_der:
        return None
    path, found, canonical = first_difference(cms.ContentInfo.load(found_der),
                                              cms.ContentInfo.load(canonical_der))
    if isinstance(canonical, core.Void):
        return ("%s is not as %s writes it: it carries %s, %d bytes, which %s does not write"
                % (what, by, _field_words(path), len(found.dump()), by))
    return "%s is not as %s writes it: %s is %s, where %s writes %s" % (
        what, by, _field_words(path), _sized_words(found), by, _sized_words(canonical))


def _sized_words(value):
    if isinstance(value, core.Void):
        return "absent"
    words = _value_words(value)
    size = len(value.dump())
    return "%s, %d bytes" % (words, size) if words else "%d bytes" % size


# --- a signature and its signer ------------------------------------------------

def _attributes(attributes, what):
    """{type's name: the one value} of signed attributes; more than one
    value, or a type twice, is a fault."""
    found = {}
    for attribute in attributes:
        kind = attribute["type"].native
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


def _signature_algorithm(certificate):
    """The signature algorithm field signing writes for this signer's key:
    osslsigncode names an RSA key's, with NULL parameters, and ECDSA with
    the digest."""
    if isinstance(certificate.x509.public_key(), ec.EllipticCurvePublicKey):
        return algos.SignedDigestAlgorithm({"algorithm": "sha256_ecdsa"})
    return algos.SignedDigestAlgorithm({"algorithm": "rsassa_pkcs1v15",
                                        "parameters": core.Null()})


class SignedRecord:
    """One PKCS#7 SignedData with exactly one signer record, whose
    certificate is in its bag (the only one there of that serial number,
    with the issuer named in the same bytes) and whose key verifies the
    signature over the signed attributes, which hold the content's digest;
    the bag holds the signer's chain and nothing else (`chain`, the signer
    first). `what` names it in the messages ("its signature", "its
    timestamp")."""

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
        if encapsulated["content_type"].native != content_type:
            raise SignatureProblem("%s is over content of type %s, not %s" % (
                what, encapsulated["content_type"].dotted, content_type))
        if content_type == SPC_INDIRECT_DATA:
            self.content = encapsulated["content"]
            # Its digest is over the SEQUENCE's contents, without its header.
            digested = self.content.contents
        else:
            digested = encapsulated["content"].contents
            self.content = tsp.TSTInfo.load(digested)
        info = self.signer_info = infos[0]
        if info["sid"].name != "issuer_and_serial_number":
            raise SignatureProblem("%s names its signer by key identifier, not by issuer and "
                                   "serial number" % what)
        signed_attributes = info["signed_attrs"]
        if not signed_attributes.native:
            raise SignatureProblem("%s has no signed attributes" % what)
        attributes = _attributes(signed_attributes, "the signed attributes of %s" % what)
        if attributes.get("content_type") is None or \
                attributes["content_type"].native != content_type:
            raise SignatureProblem("the signed attributes of %s do not name its content's type"
                                   % what)
        digest_name = info["digest_algorithm"]["algorithm"].native
        if attributes.get("message_digest") is None or \
                attributes["message_digest"].native != _hash(digest_name, digested):
            raise SignatureProblem("the signed attributes of %s do not hold its content's digest"
                                   % what)
        certificates = self._certificates(signed)
        self.certificates = [certificate for _, certificate in certificates]
        self.signer = self._signer(info, certificates)
        # Signed as the SET OF they are, where they are stored [0] IMPLICIT.
        if not _verify_key(self.signer, info, signed_attributes.untag().dump()):
            raise SignatureProblem("%s does not verify with the key of %s, the certificate its "
                                   "signer record names" % (what, self.signer.subject))
        others = [certificate for choice, certificate in certificates
                  if choice is not self._choice]
        self.chain, rest = chain_of(self.signer, others)
        if rest:
            raise SignatureProblem(chain_problem(self.signer, others, "%s carries" % what)
                                   + ": signing puts the signer's chain there and nothing else")

    def _certificates(self, signed):
        """(choice, Certificate) of every certificate in the bag."""
        found = []
        bag = signed["certificates"]
        for choice in [] if isinstance(bag, core.Void) else bag:
            if choice.name != "certificate":
                raise SignatureProblem("%s carries a certificate of another kind (%s)"
                                       % (self.what, choice.name))
            found.append((choice, Certificate(choice.chosen.dump())))
        return found

    def _signer(self, info, certificates):
        identity = info["sid"].chosen
        serial = identity["serial_number"].native
        candidates = [(choice, certificate) for choice, certificate in certificates
                      if choice.chosen.serial_number == serial]
        if not candidates:
            raise SignatureProblem("the certificate of the signer of %s (serial number %X) is not "
                                   "in it" % (self.what, serial))
        if len(candidates) > 1:
            raise SignatureProblem(
                "%d certificates in %s could answer its signer record (serial number %X: %s): "
                "which one signed is not settled" % (
                    len(candidates), self.what, serial,
                    "; ".join(certificate.subject + " issued by " + choice.chosen.issuer
                              .human_friendly for choice, certificate in candidates)))
        choice, certificate = candidates[0]
        if identity["issuer"].dump() != choice.chosen["tbs_certificate"]["issuer"].dump():
            raise SignatureProblem(
                "the signer record of %s names the issuer %s in other bytes than its "
                "certificate (%s)" % (self.what, identity["issuer"].human_friendly,
                                      choice.chosen.issuer.human_friendly))
        self._choice = choice
        return certificate


class Timestamp:
    """An RFC 3161 timestamp token over a signature value, held to its
    rules: over that value, its server's chain and no other certificate in
    it, DER as its server signs it, made by a certificate for timestamping
    valid at its time, and dated no later than now. `server` is that
    certificate, `time` its time."""

    def __init__(self, der, signature_value, moment):
        token = cms.ContentInfo.load(der)
        record = SignedRecord(token, "its timestamp", "tst_info")
        info = record.signer_info
        if not isinstance(info["unsigned_attrs"], core.Void):
            raise SignatureProblem("its timestamp carries unauthenticated attributes")
        imprint = record.content["message_imprint"]
        algorithm = imprint["hash_algorithm"]["algorithm"].native
        if imprint["hashed_message"].native != _hash(algorithm, signature_value):
            raise SignatureProblem("its timestamp is not over its signature")
        self.server, self.time = record.signer, record.content["gen_time"].native
        self.canonical = self._canonical(token, record)
        problem = form_problem("its timestamp", der, self.canonical, by="its server")
        if problem:
            raise SignatureProblem(problem)
        problem = self.server.problem(self.time, TIME_STAMPING, self.words())
        if problem:
            raise SignatureProblem("its timestamp: %s" % problem)
        if self.time > moment + CLOCK_SKEW:
            raise SignatureProblem("its timestamp is dated %s, in the future (it is now %s)"
                                   % (second(self.time), second(moment)))

    def words(self):
        return "its timestamp's time, %s" % second(self.time)

    @staticmethod
    def _canonical(token, record):
        """The token as DER writes it, its bag in the order its server put
        the chain there, its list of digest algorithms the one its signer
        record uses, no algorithm with parameters but NULL ones, and the
        versions CMS gives a timestamp (v3) and a signer named by issuer
        and serial number (v1)."""
        signed = token["content"]
        info = signed["signer_infos"][0]
        digest, signature = (_without_parameters(info[name])
                             for name in ("digest_algorithm", "signature_algorithm"))
        return cms.ContentInfo({"content_type": "signed_data", "content": cms.SignedData({
            "version": "v3",
            "digest_algorithms": [digest],
            "encap_content_info": _in_der(cms.EncapsulatedContentInfo,
                                          signed["encap_content_info"]),
            "certificates": _CertificatesInTheirOrder(
                [_certificate_choice(certificate) for certificate in record.certificates]),
            "signer_infos": [{
                "version": "v1",
                "sid": _in_der(cms.SignerIdentifier, info["sid"]),
                "digest_algorithm": digest,
                "signed_attrs": _in_der(cms.CMSAttributes, info["signed_attrs"].untag()),
                "signature_algorithm": signature,
                "signature": info["signature"].native,
            }],
        })}).dump()


def _in_der(spec, value):
    """value as DER writes it, loaded afresh as `spec`. Each part is
    re-encoded alone: asn1crypto re-encodes a deep tree many times over."""
    return spec.load(spec.load(value.dump()).dump(force=True))


def _certificate_choice(certificate):
    """A certificate as a bag holds it. Its DER is python3-cryptography's,
    which reads nothing else."""
    return cms.CertificateChoices.load(cms.CertificateChoices(
        name="certificate", value=asn1_x509.Certificate.load(certificate.der)).dump())


def _without_parameters(algorithm):
    """An algorithm identifier with NULL parameters where it has others,
    which a signature's algorithm never needs."""
    kind = type(algorithm)
    value = {"algorithm": algorithm["algorithm"].dotted}
    if not isinstance(algorithm["parameters"], core.Void):
        value["parameters"] = core.Null()
    return kind.load(kind(value).dump())


class Signature:
    """An Authenticode signature (DER) held to the one form a release's
    signature has: read here, its problems raised as SignatureProblem.
    `signer` is the certificate whose key proved it, `chain` its chain as
    the signature carries it, `image_digest` the (algorithm, digest) of the
    PE file it signs, `timestamp` its RFC 3161 timestamp (a Timestamp) or
    None. The signer must meet the rules for code signing at the
    timestamp's time, or now without one."""

    def __init__(self, der, moment=None):
        moment = moment or now()
        try:
            self._read(der, moment)
        except SignatureProblem:
            raise
        except (ValueError, TypeError, KeyError, AttributeError) as error:
            raise SignatureProblem("its signature cannot be read as Authenticode (%s)" % (
                str(error).splitlines()[0] if str(error) else type(error).__name__))

    def _read(self, der, moment):
        info = cms.ContentInfo.load(der, strict=True)
        if info["content_type"].native == "signed_data" and \
                info["content"]["version"].native != "v1":
            # Read as CMS otherwise, which the rest would not recognise.
            raise SignatureProblem("its signature is of version %s, where signing writes v1"
                                   % info["content"]["version"].native)
        record = SignedRecord(info, "its signature", SPC_INDIRECT_DATA)
        bag = [certificate.der for certificate in record.certificates]
        if bag != sorted(bag):
            raise SignatureProblem("its certificates are not in the order signing writes them "
                                   "(sorted by their encoding, as DER sorts a set)")
        self.signer, self.chain = record.signer, record.chain
        content = record.content
        if content["data"]["type"].native != "spc_pe_image_data":
            raise SignatureProblem("its signature is not over a PE file's digest (%s)"
                                   % content["data"]["type"].dotted)
        self.image_digest = (content["message_digest"]["digest_algorithm"]["algorithm"].native,
                             content["message_digest"]["digest"].native)
        self.timestamp = None
        unsigned = record.signer_info["unsigned_attrs"]
        for attribute in [] if isinstance(unsigned, core.Void) else unsigned:
            kind = attribute["type"].native
            if kind == TIMESTAMP_ATTRIBUTE and self.timestamp is None and \
                    len(attribute["values"]) == 1:
                # Its bytes as read, before asn1crypto reads into them: it
                # writes afresh what it has read (NULL parameters it adds).
                self.timestamp = Timestamp(attribute["values"][0].dump(),
                                           record.signer_info["signature"].native, moment)
                continue
            if kind == TIMESTAMP_ATTRIBUTE:
                name = "a second RFC 3161 timestamp"
            else:
                name = UNAUTHENTICATED_NAMES.get(kind, "an unauthenticated attribute")
            raise SignatureProblem("its signature carries %s (%s, %d bytes), which no one signed"
                                   % (name, attribute["type"].dotted, len(attribute.dump())))
        problem = form_problem("its signature", der, self._canonical(info, record))
        if problem:
            raise SignatureProblem(problem)
        if self.timestamp is not None:
            problem = self.signer.problem(self.timestamp.time, CODE_SIGNING,
                                          self.timestamp.words())
        else:
            problem = self.signer.problem(moment)
        if problem:
            raise SignatureProblem("its signer: %s" % problem)

    def _canonical(self, info, record):
        """The signature as sign-release writes it, of what was read: every
        unsigned field as osslsigncode writes it, the bag the signer's
        chain in DER's order, the timestamp as its server wrote it."""
        signed = info["content"]
        found = signed["signer_infos"][0]
        digest = algos.DigestAlgorithm({"algorithm": RELEASE_DIGEST, "parameters": core.Null()})
        signer = asn1_x509.Certificate.load(self.signer.der)
        unsigned = {}
        if self.timestamp is not None:
            unsigned["unsigned_attrs"] = [{"type": TIMESTAMP_ATTRIBUTE, "values": [
                cms.ContentInfo.load(self.timestamp.canonical)]}]
        return cms.ContentInfo({"content_type": "signed_data", "content": cms.SignedData({
            "version": "v1",
            "digest_algorithms": [digest],
            "encap_content_info": _in_der(cms.ContentInfo, signed["encap_content_info"]),
            # A SET OF, which asn1crypto sorts as DER does, and osslsigncode too.
            "certificates": [_certificate_choice(certificate) for certificate in record.chain],
            "signer_infos": [dict({
                "version": "v1",
                "sid": cms.SignerIdentifier(name="issuer_and_serial_number",
                                            value=cms.IssuerAndSerialNumber({
                                                "issuer": signer.issuer,
                                                "serial_number": signer.serial_number})),
                "digest_algorithm": digest,
                "signed_attrs": _in_der(cms.CMSAttributes, found["signed_attrs"].untag()),
                "signature_algorithm": _signature_algorithm(self.signer),
                "signature": found["signature"].native,
            }, **unsigned)],
        })}).dump()

    def digest_problem(self, program):
        """Why this signature is not over the PE file `program`, or None."""
        algorithm, digest = self.image_digest
        if algorithm != RELEASE_DIGEST:
            return "its signature is over a %s digest, where a release's is SHA-256" % algorithm
        actual = authenticode_digest(program, algorithm)
        if actual != digest:
            return ("its signature is over another program (Authenticode digest %s, the "
                    "rebuilt program's %s)" % (digest.hex().upper(), actual.hex().upper()))
        return None
