"""Hostile releases, each made at test time from an honest signed one (a
signed folder as sign-release writes it, with its ZIP, timestamped by the
tests' own server) by doing what a distributor who wants a stranger's
program run would do: another authority and an impostor certificate of
the pinned signer's name and serial number, signatures with parts that no
one signed or fields that signing does not write, signers and timestamps
that break the rules signing keeps, a ZIP that unpacks otherwise than it
reads, a folder with files left out, and plain damage. Every key and
certificate is a throwaway one of the test's authority or of an authority
made here, in its folder.

ROWS is the table: the case, how the release is made, the exit code
check-release must give and the words its one line about the fault must
hold (for a release that passes, its last line). tests/release
(HostileReleaseTest) runs each row; bench/release-check measures each
row's memory."""

import collections
import datetime
import hashlib
import os
import secrets
import shutil
import struct
import zipfile
import zlib

from asn1crypto import cms, core, tsp, x509

from cryptography import x509 as cryptography_x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import NameOID

from velmor_tools import pe, release_zip
from velmor_tools.release.cms import fingerprint, pe_signature, pem_signature

from .throwaway_authority import DAY, Authority, checked, write

# The program whose signature the signature rows work on.
TARGET = "velmor-cleanup.exe"
# The attacker's authority: the honest one's name in other case, which
# OpenSSL's verifier takes for the same name.
ATTACKER_AUTHORITY = "VELMOR TEST AUTHORITY"
NESTED_SIGNATURE = "microsoft_nested_signature"
RFC3161_TIMESTAMP = "microsoft_time_stamp_token"
# An attribute of no known meaning.
STRAY_ATTRIBUTE = "1.3.6.1.4.1.55555.1"
GIB = 1024 * 1024 * 1024
# The certificate a distributor puts into a bag, of this size.
PADDING_SIZE = 30 * 1024


def read(path):
    with open(path, "rb") as f:
        return f.read()


def attach(unsigned, der):
    """The PE file with the signature in its certificate table, as signing
    writes it: padded to 8 bytes, the table's entry set, the checksum anew."""
    image = pe.PeFile(unsigned)
    data = bytearray(unsigned + b"\0" * (-len(unsigned) % 8))
    blob = der + b"\0" * (-len(der) % 8)
    offset = len(data)
    data += struct.pack("<IHH", 8 + len(blob), 0x0200, 2) + blob
    struct.pack_into("<II", data, image.directories_offset + 8 * pe.DIRECTORY_SECURITY,
                     offset, 8 + len(blob))
    struct.pack_into("<I", data, image.checksum_offset, 0)
    struct.pack_into("<I", data, image.checksum_offset,
                     pe.PeFile(bytes(data)).computed_checksum())
    return bytes(data)


# --- ZIPs written the canonical way, or with one thing otherwise ---------

def zip_entry(name, content, **changes):
    """An entry as the canonical writer writes it, with `changes`: packed
    (the compressed bytes), size, crc, method, flags, extra, local_extra,
    local_name, external."""
    data = changes.pop("data", content)
    entry = dict(name=name, data=data, packed=None, size=len(data), crc=zlib.crc32(data),
                 method=release_zip.DEFLATED, flags=0, extra=b"", local_extra=None,
                 local_name=None, external=release_zip.EXTERNAL_ATTR)
    entry.update(changes)
    if entry["packed"] is None:
        entry["packed"] = release_zip.deflate(data)
    return entry


def raw_zip(entries, prefix=b"", comment=b"", suffix=b"", headers=None):
    """The ZIP of the entries, in their order; the offsets are those of the
    ZIP without the prefix, as a file glued behind another has them.
    headers: {entry's index: the index of the entry whose local header its
    central record is to point at}."""
    local, central, offsets = [], [], []
    for entry in entries:
        local_name = (entry["local_name"] or entry["name"]).encode("ascii")
        local_extra = entry["extra"] if entry["local_extra"] is None else entry["local_extra"]
        offsets.append(sum(len(part) for part in local))
        local.append(release_zip.LOCAL.pack(release_zip.LOCAL_SIGNATURE, release_zip.NEEDED,
                                            *_fields(entry), len(local_name), len(local_extra))
                     + local_name + local_extra + entry["packed"])
    for index, entry in enumerate(entries):
        name = entry["name"].encode("ascii")
        central.append(release_zip.CENTRAL.pack(
            release_zip.CENTRAL_SIGNATURE, release_zip.MADE_BY, release_zip.NEEDED,
            *_fields(entry), len(name), len(entry["extra"]), 0, 0, 0, entry["external"],
            offsets[(headers or {}).get(index, index)]) + name + entry["extra"])
    directory = b"".join(central)
    end = release_zip.END.pack(release_zip.END_SIGNATURE, 0, 0, len(entries), len(entries),
                               len(directory), sum(len(part) for part in local), len(comment))
    return prefix + b"".join(local) + directory + end + comment + suffix


def _fields(entry):
    return (entry["flags"], entry["method"], release_zip.DOS_TIME, release_zip.DOS_DATE,
            entry["crc"], len(entry["packed"]), entry["size"])


def unicode_path(header_name, path):
    """Info-ZIP's Unicode path field, which unpacking tools take for the
    name when its CRC matches the header's name."""
    body = struct.pack("<BI", 1, zlib.crc32(header_name.encode("ascii"))) + path.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def deflated_zeros(size, chunk=16 * 1024 * 1024):
    """(packed, crc) of `size` zero bytes, deflated a piece at a time."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros, packed, crc = bytes(chunk), [], 0
    for start in range(0, size, chunk):
        piece = zeros[:min(chunk, size - start)]
        crc = zlib.crc32(piece, crc)
        packed.append(compressor.compress(piece))
    packed.append(compressor.flush())
    return b"".join(packed), crc


# --- what the rows are made from -------------------------------------------

class Materials:
    """The honest release and everything a row takes: keys is the tests'
    authority with its signer (keys.signer_certificate, keys.signer_key),
    signed the folder sign-release wrote with that signer, rebuild the
    rebuild's folder, work a folder for the rows' files."""

    def __init__(self, keys, signed, rebuild, work):
        self.keys, self.signed, self.rebuild, self.work = keys, signed, rebuild, work
        os.makedirs(work, exist_ok=True)
        self.zip_name = next(name for name in os.listdir(signed) if name.endswith(".zip"))
        self.zip = os.path.join(signed, self.zip_name)
        with zipfile.ZipFile(self.zip) as archive:
            self.entries = [(info.filename, archive.read(info)) for info in archive.infolist()]
        self.top = self.entries[0][0].split("/", 1)[0]
        self.pin = fingerprint(cryptography_x509.load_pem_x509_certificate(
            read(keys.signer_certificate)))
        self.cache = {}

    def path(self, name):
        return os.path.join(self.work, name)

    def once(self, name, make):
        if name not in self.cache:
            self.cache[name] = make()
        return self.cache[name]

    def arguments(self, release, pins=None, rebuild=None):
        """check-release's arguments: the signer pinned (or those given),
        the authorities given holding the attacker's too (the swapped file
        a pin must withstand)."""
        pinned = [word for pin in ([self.pin] if pins is None else pins)
                  for word in ("--signer", pin)]
        return ["--ca", self.trust()] + pinned + [release, rebuild or self.rebuild]

    def trust(self):
        def make():
            path = self.path("authorities.pem")
            write(path, read(self.keys.ca) + read(self.attacker().ca))
            return path
        return self.once("trust", make)

    def attacker(self):
        return self.once("attacker", lambda: Authority(ATTACKER_AUTHORITY))

    def remove(self):
        if "attacker" in self.cache:
            self.cache["attacker"].remove()

    # --- signatures ---

    def signature(self, name=TARGET):
        return pe_signature(read(os.path.join(self.signed, name)))

    def sign(self, certificate, key, name=TARGET, chain=()):
        """The signature of the rebuilt program by another certificate, as
        osslsigncode makes it, with the chain given in its bag."""
        signed, certificates = self.path("signed-by-other.exe"), self.path("other-chain.pem")
        write(certificates, b"".join(read(path) for path in (certificate,) + tuple(chain)))
        if os.path.exists(signed):
            os.unlink(signed)
        checked(["osslsigncode", "sign", "-certs", certificates, "-key", key, "-h", "sha256",
                 "-in", os.path.join(self.rebuild, name), "-out", signed])
        return pe_signature(read(signed))

    def signer_for(self, extensions):
        """(certificate, key, fingerprint) of the honest authority's for the
        extensions of its configuration, made the first time."""
        def make():
            certificate, key = self.keys.issue("Velmor Test Signer " + extensions, extensions,
                                               stem="hostile-" + extensions)
            return certificate, key, fingerprint(cryptography_x509.load_pem_x509_certificate(
                read(certificate)))
        return self.once("signer " + extensions, make)

    def padding_certificate(self):
        """A self-signed certificate of PADDING_SIZE bytes and more, as
        anyone can make: an extension of no meaning fills it."""
        def make():
            key = ec.generate_private_key(ec.SECP256R1())
            name = cryptography_x509.Name([cryptography_x509.NameAttribute(
                NameOID.COMMON_NAME, "Velmor Padding")])
            moment = datetime.datetime.now(datetime.timezone.utc)
            certificate = (
                cryptography_x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key())
                .serial_number(cryptography_x509.random_serial_number())
                .not_valid_before(moment - datetime.timedelta(days=1))
                .not_valid_after(moment + datetime.timedelta(days=1))
                .add_extension(cryptography_x509.UnrecognizedExtension(
                    cryptography_x509.ObjectIdentifier("1.3.6.1.4.1.55555.2"),
                    bytes(PADDING_SIZE)), critical=False)
                .sign(key, hashes.SHA256()))
            return cms.CertificateChoices(name="certificate", value=x509.Certificate.load(
                certificate.public_bytes(Encoding.DER)))
        return self.once("padding", make)

    def same_serial_impostor(self):
        """A certificate of the attacker's authority with the pinned
        signer's name and serial number, and its key."""
        serial = x509.Certificate.load(self.signer_der()).serial_number
        return self.once("same serial", lambda: self.attacker().issue(
            "Velmor Test Signer", "code_signing", stem="same-serial", serial=serial))

    def impostor(self):
        """A certificate of the honest authority for someone else."""
        return self.once("impostor", lambda: self.keys.issue(
            "Velmor Test Signer impostor", "code_signing", stem="hostile-impostor"))

    def signer_der(self):
        return certificate_der(self.keys.signer_certificate)

    def timestamp(self, digest):
        """An RFC 3161 timestamp token of the authority's timestamp server
        over `digest` (SHA-256)."""
        keys = self.keys
        keys.timestamping()
        query, token = self.path("query.tsq"), self.path("token.tst")
        checked(["openssl", "ts", "-query", "-digest", digest.hex(), "-sha256", "-cert",
                 "-out", query])
        checked(["openssl", "ts", "-reply", "-config", keys.config, "-queryfile", query,
                 "-token_out", "-out", token])
        return cms.ContentInfo.load(read(token))

    def forged_timestamp(self, der, moment, certificate, key):
        """An RFC 3161 token over the signature `der`, made here as a
        server makes one but dated `moment` and signed with the key and
        certificate given, whatever they are for."""
        signer = x509.Certificate.load(certificate_der(certificate))
        info = tsp.TSTInfo({
            "version": "v1", "policy": "1.2.3.4.1", "serial_number": secrets.randbits(63),
            "message_imprint": {"hash_algorithm": {"algorithm": "sha256"},
                                "hashed_message": hashlib.sha256(signature_value(der)).digest()},
            "gen_time": moment.replace(microsecond=0)}).dump()
        attributes = cms.CMSAttributes([
            {"type": "content_type", "values": ["tst_info"]},
            {"type": "signing_time", "values": [cms.Time(name="utc_time",
                                                         value=moment.replace(microsecond=0))]},
            {"type": "message_digest", "values": [hashlib.sha256(info).digest()]},
            {"type": "signing_certificate_v2", "values": [{"certs": [
                {"cert_hash": hashlib.sha256(signer.dump()).digest()}]}]}])
        private_key = serialization.load_pem_private_key(read(key), None)
        return cms.ContentInfo({"content_type": "signed_data", "content": cms.SignedData({
            "version": "v3",
            "digest_algorithms": [{"algorithm": "sha256"}],
            "encap_content_info": cms.EncapsulatedContentInfo({
                "content_type": "tst_info", "content": core.ParsableOctetString(info)}),
            "certificates": [signer],
            "signer_infos": [{
                "version": "v1",
                "sid": cms.SignerIdentifier(name="issuer_and_serial_number", value={
                    "issuer": signer.issuer, "serial_number": signer.serial_number}),
                "digest_algorithm": {"algorithm": "sha256"},
                "signed_attrs": attributes,
                "signature_algorithm": {"algorithm": "rsassa_pkcs1v15"},
                "signature": private_key.sign(attributes.dump(), padding.PKCS1v15(),
                                              hashes.SHA256())}]})})

    def rebuild_without_zip(self):
        def make():
            folder = self.path("rebuild-without-zip")
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(self.rebuild):
                if name.endswith((".exe", ".dll")):
                    shutil.copy(os.path.join(self.rebuild, name), folder)
            return folder
        return self.once("rebuild without zip", make)

    # --- releases made of them ---

    def zip_with(self, name, files):
        """A release ZIP written canonically with `files` (path below the
        top folder -> bytes) in place of the honest ones, SHA256SUMS anew."""
        honest = {entry[len(self.top) + 1:]: data for entry, data in self.entries
                  if not entry.endswith("/" + release_zip.SUMS)}
        honest.update(files)
        path = self.path(name)
        write(path, release_zip.release_bytes(self.top, honest))
        return path

    def zip_with_signature(self, name, der, program=TARGET):
        return self.zip_with(name, {program: attach(read(os.path.join(self.rebuild, program)),
                                                    der)})

    def zip_with_signatures(self, name, change):
        """A release ZIP with every PE file's signature changed by change(der)."""
        return self.zip_with(name, {
            program: attach(read(os.path.join(self.rebuild, program)),
                            change(self.signature(program)))
            for program in os.listdir(self.signed) if program.endswith((".exe", ".dll"))})

    def raw(self, name, entries=None, **options):
        path = self.path(name)
        write(path, raw_zip(entries if entries is not None else self.zip_entries(), **options))
        return path

    def zip_entries(self, **changes_by_path):
        """The honest ZIP's entries, those named (path below the top
        folder) changed as given."""
        return [zip_entry(entry, data, **changes_by_path.get(entry[len(self.top) + 1:], {}))
                for entry, data in self.entries]

    def file(self, path):
        return dict(self.entries)["%s/%s" % (self.top, path)]

    def folder(self, name, change):
        """A copy of the signed folder, changed by change(folder), its
        SHA256SUMS written anew to match, as the one who changed it would."""
        folder = self.path(name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.signed, folder)
        change(folder)
        sums = os.path.join(folder, release_zip.SUMS)
        if os.path.exists(sums):
            names = sorted(name for name in os.listdir(folder) if name != release_zip.SUMS)
            write(sums, release_zip.sums_text({name: read(os.path.join(folder, name))
                                               for name in names
                                               if os.path.getsize(os.path.join(folder, name))
                                               < GIB}))
        return folder


def certificate_der(path):
    return cryptography_x509.load_pem_x509_certificate(read(path)).public_bytes(Encoding.DER)


def with_unsigned(der, attributes):
    """The signature with unauthenticated attributes added: (type, value)."""
    info = cms.ContentInfo.load(der)
    signer = info["content"]["signer_infos"][0]
    present = [] if isinstance(signer["unsigned_attrs"], core.Void) else list(
        signer["unsigned_attrs"])
    signer["unsigned_attrs"] = cms.CMSAttributes(present + [
        cms.CMSAttribute({"type": kind, "values": [value]}) for kind, value in attributes])
    return info.dump()


def with_timestamp(der, token):
    """The signature with `token` as its one timestamp, or none for None."""
    info = cms.ContentInfo.load(der)
    info["content"]["signer_infos"][0]["unsigned_attrs"] = None if token is None else [
        {"type": RFC3161_TIMESTAMP, "values": [token]}]
    return info.dump()


def with_certificate(der, certificate, in_timestamp=False):
    """The signature with a certificate added to its bag, or to its
    timestamp's."""
    info = cms.ContentInfo.load(der)
    signed = info["content"]
    if in_timestamp:
        signed = signed["signer_infos"][0]["unsigned_attrs"][0]["values"][0]["content"]
    signed["certificates"] = list(signed["certificates"]) + [certificate]
    return info.dump()


class CertificatesInThisOrder(cms.CertificateSet):
    """A bag written in the order given, where asn1crypto sorts it as DER does."""

    _set_contents = core.SequenceOf._set_contents


def signature_value(der):
    return cms.ContentInfo.load(der)["content"]["signer_infos"][0]["signature"].native


def name_the_pinned_signer(m, info):
    """The signer record of `info` made to name the pinned certificate, by
    its issuer and serial number (a record no one signs)."""
    pinned = x509.Certificate.load(m.signer_der())
    info["content"]["signer_infos"][0]["sid"] = cms.SignerIdentifier(
        name="issuer_and_serial_number", value=cms.IssuerAndSerialNumber(
            {"issuer": pinned.issuer, "serial_number": pinned.serial_number}))


# --- the rows --------------------------------------------------------------

def pin_bypass(m):
    """The impostor's key signs; its certificate first in the bag, the
    pinned one after it; the signer record names the pinned certificate's
    issuer byte for byte, which OpenSSL's verifier matches to the
    impostor's (the same name in other case)."""
    certificate, key = m.same_serial_impostor()
    info = cms.ContentInfo.load(m.sign(certificate, key))
    honest = cms.ContentInfo.load(m.signature())["content"]["certificates"]
    impostor = x509.Certificate.load(certificate_der(certificate))
    info["content"]["certificates"] = CertificatesInThisOrder(
        [cms.CertificateChoices(name="certificate", value=impostor)] + list(honest),
        implicit=0)
    name_the_pinned_signer(m, info)
    return m.arguments(m.zip_with_signature("pin-bypass.zip", info.dump()))


def impostor_key_pinned_certificate(m):
    """The impostor's key signs; only the pinned certificate in the bag."""
    certificate, key = m.same_serial_impostor()
    info = cms.ContentInfo.load(m.sign(certificate, key))
    info["content"]["certificates"] = cms.ContentInfo.load(m.signature())["content"][
        "certificates"]
    name_the_pinned_signer(m, info)
    return m.arguments(m.zip_with_signature("impostor-key.zip", info.dump()))


def nested_signature(m):
    certificate, key = m.impostor()
    der = with_unsigned(m.signature(), [(NESTED_SIGNATURE,
                                         cms.ContentInfo.load(m.sign(certificate, key)))])
    return m.arguments(m.zip_with_signature("nested.zip", der))


def stray_attribute(m):
    der = with_unsigned(m.signature(), [(STRAY_ATTRIBUTE, core.OctetString(bytes(1024)))])
    return m.arguments(m.zip_with_signature("stray-attribute.zip", der))


def second_signer(m):
    certificate, key = m.impostor()
    info = cms.ContentInfo.load(m.signature())
    other = cms.ContentInfo.load(m.sign(certificate, key))["content"]
    signed = info["content"]
    signed["certificates"] = cms.CertificateSet(list(signed["certificates"])
                                                + list(other["certificates"]))
    signed["signer_infos"] = cms.SignerInfos(list(signed["signer_infos"])
                                             + list(other["signer_infos"]))
    return m.arguments(m.zip_with_signature("second-signer.zip", info.dump()))


def fresh_timestamp(m):
    """A timestamp of the same server, made anew for the signature: a
    release that differs only by it reads otherwise in its last line."""
    der = m.signature()
    token = m.timestamp(hashlib.sha256(signature_value(der)).digest())
    return m.arguments(m.zip_with_signature("fresh-timestamp.zip", with_timestamp(der, token)))


def timestamp_of_another(m):
    token = m.timestamp(hashlib.sha256(b"another signature").digest())
    der = with_timestamp(m.signature(), token)
    return m.arguments(m.zip_with_signature("timestamp-of-another.zip", der))


def two_timestamps(m):
    der = m.signature()
    token = m.timestamp(hashlib.sha256(signature_value(der)).digest())
    return m.arguments(m.zip_with_signature("two-timestamps.zip", with_unsigned(
        der, [(RFC3161_TIMESTAMP, token)])))


def timestamps_removed(m):
    return m.arguments(m.zip_with_signatures("no-timestamps.zip", lambda der: with_timestamp(
        der, None)))


def timestamp_removed_from_one(m):
    return m.arguments(m.zip_with_signature("one-without-timestamp.zip", with_timestamp(
        m.signature(), None)))


def forged_timestamp(at, who):
    """A timestamp dated `at` (seconds from now), made with the key of
    `who`: "tsa" the tests' server, "authority" the authority's own,
    "early tsa" a server whose certificate began long before the signer's."""
    def make(m):
        keys = m.keys
        if who == "tsa":
            certificate, key = keys.timestamping()
        elif who == "authority":
            certificate, key = keys.ca, keys.ca_key
        else:
            certificate, key = m.once("early tsa", lambda: keys.issue(
                "Velmor Test Timestamps early", "timestamping", start=-10 * DAY,
                stem="early-tsa"))
        der = m.signature()
        moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=at)
        token = m.forged_timestamp(der, moment, certificate, key)
        return m.arguments(m.zip_with_signature("forged-%s-%d.zip" % (who.replace(" ", "-"), at),
                                                with_timestamp(der, token)))
    return make


def padded_signature(m):
    der = with_certificate(m.signature(), m.padding_certificate())
    return m.arguments(m.zip_with_signature("padded.zip", der))


def padded_everywhere(m):
    """The certificate in the program, its detached signature and the ZIP alike."""
    der = with_certificate(m.signature(), m.padding_certificate())
    program = attach(read(os.path.join(m.rebuild, TARGET)), der)

    def change(folder):
        write(os.path.join(folder, TARGET), program)
        write(os.path.join(folder, TARGET + ".pem"), pem_signature(der))
        shutil.copy(m.zip_with_signature("padded-everywhere.zip", der),
                    os.path.join(folder, m.zip_name))
    return m.arguments(m.folder("padded-everywhere", change))


def padded_timestamp(m):
    der = with_certificate(m.signature(), m.padding_certificate(), in_timestamp=True)
    return m.arguments(m.zip_with_signature("padded-timestamp.zip", der))


def signature_algorithm_rewritten(m):
    info = cms.ContentInfo.load(m.signature())
    info["content"]["signer_infos"][0]["signature_algorithm"] = {"algorithm": "sha256_rsa",
                                                                 "parameters": core.Null()}
    return m.arguments(m.zip_with_signature("signature-algorithm.zip", info.dump()))


def digest_algorithm_added(m):
    info = cms.ContentInfo.load(m.signature())
    info["content"]["digest_algorithms"] = list(info["content"]["digest_algorithms"]) + [
        {"algorithm": "1.3.6.1.4.1.55555.3"}]
    return m.arguments(m.zip_with_signature("digest-algorithm.zip", info.dump()))


def signed_by(extensions, pinned=True):
    """The program signed, its chain in the bag as signing puts it, by a
    certificate of the honest authority for `extensions` ("authority":
    the authority's own), pinned beside the honest signer or no one pinned."""
    def make(m):
        if extensions == "authority":
            certificate, key = m.keys.ca, m.keys.ca_key
            pin = fingerprint(cryptography_x509.load_pem_x509_certificate(read(certificate)))
            chain = ()
        else:
            certificate, key, pin = m.signer_for(extensions)
            chain = (m.keys.ca,)
        der = m.sign(certificate, key, chain=chain)
        return m.arguments(m.zip_with_signature("signed-by-%s.zip" % extensions, der),
                           pins=[m.pin, pin] if pinned else [])
    return make


def unsigned_program_unpinned(m):
    return m.arguments(m.zip_with("unsigned-program.zip", {TARGET: read(os.path.join(
        m.rebuild, TARGET))}), pins=[])


def detached_with_stray_attribute(m):
    der = with_unsigned(m.signature(), [(STRAY_ATTRIBUTE, core.OctetString(bytes(1024)))])
    return m.arguments(m.folder("detached-stray", lambda folder: write(
        os.path.join(folder, TARGET + ".pem"), pem_signature(der))))


def detached_with_text_before(m):
    def change(folder):
        path = os.path.join(folder, TARGET + ".pem")
        write(path, b"Signed by the packager\n" + read(path))
    return m.arguments(m.folder("detached-text", change))


def signed_everywhere_with_stray_attribute(m):
    """The attribute in the program, its detached signature and the ZIP alike."""
    der = with_unsigned(m.signature(), [(STRAY_ATTRIBUTE, core.OctetString(bytes(1024)))])
    program = attach(read(os.path.join(m.rebuild, TARGET)), der)

    def change(folder):
        write(os.path.join(folder, TARGET), program)
        write(os.path.join(folder, TARGET + ".pem"), pem_signature(der))
        zip_path = m.zip_with_signature("everywhere.zip", der)
        shutil.copy(zip_path, os.path.join(folder, m.zip_name))
    return m.arguments(m.folder("everywhere", change))


def duplicate_entry(m):
    certificate, key = m.impostor()
    impostor = attach(read(os.path.join(m.rebuild, TARGET)), m.sign(certificate, key))
    entries = m.zip_entries()
    at = next(index for index, entry in enumerate(entries)
              if entry["name"].endswith("/" + TARGET))
    entries.insert(at, zip_entry(entries[at]["name"], impostor))
    return m.arguments(m.raw("duplicate.zip", entries))


def swapped_by_unicode_path(m):
    setup, remove = "velmor-ffdshow-setup.exe", "velmor-ffdshow-remove.exe"
    full = lambda name: "%s/%s" % (m.top, name)  # noqa: E731
    return m.arguments(m.raw("unicode-path.zip", m.zip_entries(**{
        setup: dict(extra=unicode_path(full(setup), full(remove))),
        remove: dict(extra=unicode_path(full(remove), full(setup)))})))


def licence_as_link(m):
    target = b"/etc/passwd"
    return m.arguments(m.raw("link.zip", m.zip_entries(LICENSE=dict(
        data=target, packed=target, size=len(target), crc=zlib.crc32(target),
        method=0, external=0o120777 << 16))))


def zip_comment(m):
    return m.arguments(m.raw("comment.zip", comment=b"signed and checked"))


def arbitrary_extra_field(m):
    return m.arguments(m.raw("extra.zip", m.zip_entries(**{
        "README.md": dict(extra=struct.pack("<HH", 0xCAFE, 16) + bytes(16))})))


def prepended(m):
    return m.arguments(m.raw("prepended.zip", prefix=b"MZ" + bytes(64 * 1024 - 2)))


def appended(m):
    return m.arguments(m.raw("appended.zip", suffix=b"PK\x05\x06 and more"))


def local_name_differs(m):
    setup = "velmor-ffdshow-setup.exe"
    return m.arguments(m.raw("local-name.zip", m.zip_entries(**{
        setup: dict(local_name="%s/velmor-ffdshow-remove.exe" % m.top)})))


def zip_bomb(m):
    def make():
        packed, crc = deflated_zeros(2 * GIB)
        return m.raw("bomb.zip", m.zip_entries(**{"README.md": dict(
            packed=packed, size=2 * GIB, crc=crc)}))
    return m.arguments(m.once("bomb", make))


def inflates_beyond_its_size(m):
    packed, _ = deflated_zeros(64 * 1024 * 1024)
    readme = m.file("README.md")
    return m.arguments(m.raw("inflates.zip", m.zip_entries(**{"README.md": dict(
        packed=packed, size=len(readme), crc=zlib.crc32(readme))})))


def says_it_is_huge(m):
    return m.arguments(m.raw("huge-size.zip", m.zip_entries(**{
        "README.md": dict(size=2 * GIB)})))


def bad_deflate(m):
    readme = release_zip.deflate(m.file("README.md"))
    return m.arguments(m.raw("bad-deflate.zip", m.zip_entries(**{
        "README.md": dict(packed=b"\xff" * len(readme))})))


def method_9(m):
    return m.arguments(m.raw("method-9.zip", m.zip_entries(**{"README.md": dict(method=9)})))


def encrypted(m):
    return m.arguments(m.raw("encrypted.zip", m.zip_entries(**{"LICENSE": dict(flags=1)})))


def shared_local_header(m):
    """The central records of two programs pointing at one local header."""
    entries = m.zip_entries()
    names = [entry["name"] for entry in entries]
    setup, remove = (names.index("%s/%s" % (m.top, name)) for name in (
        "velmor-ffdshow-setup.exe", "velmor-ffdshow-remove.exe"))
    return m.arguments(m.raw("shared-header.zip", entries, headers={remove: setup}))


def rebuild_without_zip(m):
    return m.arguments(m.zip, rebuild=m.rebuild_without_zip())


def cut_short(m):
    data = read(m.zip)
    path = m.path("cut.zip")
    write(path, data[:len(data) // 2])
    return m.arguments(path)


def folder_without(name):
    def make(m):
        return m.arguments(m.folder("without-" + name, lambda folder: os.remove(
            os.path.join(folder, name))))
    return make


def folder_with_commented_zip(m):
    def change(folder):
        data = read(os.path.join(folder, m.zip_name))
        write(os.path.join(folder, m.zip_name), data[:-2] + struct.pack("<H", 4) + b"note")
    return m.arguments(m.folder("commented-zip", change))


def folder_with_huge(name):
    def make(m):
        def change(folder):
            # Sparse: 2 GiB that take no room.
            with open(os.path.join(folder, name), "r+b") as f:
                f.truncate(2 * GIB)
        return m.arguments(m.folder("huge-" + name, change))
    return make


def chain_as_pin(m):
    pin = m.path("signer-and-authority.pem")
    write(pin, read(m.keys.signer_certificate) + read(m.keys.ca))
    return m.arguments(m.zip, pins=[pin])


def honest(m):
    return m.arguments(m.zip)


def honest_folder(m):
    return m.arguments(m.signed)


def honest_rewritten(m):
    """The honest ZIP written again by the rows' own writer: the same bytes."""
    return m.arguments(m.raw("rewritten.zip"))


Row = collections.namedtuple("Row", "case make code words")

SIGNER = "CN=Velmor Test Signer"
SERVER = "CN=Velmor Test Timestamps"

ROWS = (
    # The honest release, which every other row starts from: its last line
    # names who signed, pinned, and whose timestamp.
    Row("the honest signed ZIP", honest, 0, "bit for bit; signed by %s (SHA-256 " % SIGNER),
    Row("the honest signed folder", honest_folder, 0, "the pinned signer; timestamped by %s "
        % SERVER),
    Row("the honest ZIP as the rows' writer writes it", honest_rewritten, 0, "bit for bit"),
    Row("a fresh timestamp of the same server", fresh_timestamp, 0,
        "the pinned signer; timestamped by %s from " % SERVER),
    Row("every timestamp removed", timestamps_removed, 0, "the pinned signer; no timestamp: "
        "the signatures stop verifying when the certificate expires"),
    # Who signed.
    Row("the pin bypassed: an impostor of the pinned serial first in the bag, the issuer "
        "named in the pinned certificate's bytes", pin_bypass, 1,
        "2 certificates in its signature could answer its signer record"),
    Row("the impostor's key, the pinned certificate alone in the bag",
        impostor_key_pinned_certificate, 1,
        "its signature does not verify with the key of CN=Velmor Test Signer"),
    Row("a pin file that holds the signer's chain", chain_as_pin, 1,
        "holds 2 certificates: a pin is the signer's own certificate alone"),
    Row("a signer with no extended key usage, pinned", signed_by("no_purpose"), 1,
        "its signer: the certificate %s no_purpose is not for code signing (extended key "
        "usage: none)" % SIGNER),
    Row("a signer whose key usage lacks digital signatures, pinned",
        signed_by("code_signing_without_digital_signature"), 1,
        "may not sign (key usage without digital signature)"),
    Row("the authority itself as the signer, pinned", signed_by("authority"), 1,
        "its signer: the certificate CN=Velmor Test Authority is an authority's (basic "
        "constraints CA:true), not one issued for code signing"),
    Row("a signer for web servers, no one pinned", signed_by("server", pinned=False), 1,
        "is not for code signing (extended key usage: TLS Web Server Authentication)"),
    Row("an unsigned program, no one pinned", unsigned_program_unpinned, 1,
        "%s: not signed, where a signed release signs every PE file (for a release unsigned "
        "on purpose, check with --unsigned)" % TARGET),
    # What no one signed, and what signing does not write.
    Row("a nested signature by an impostor", nested_signature, 1,
        "carries a nested signature (1.3.6.1.4.1.311.2.4.1"),
    Row("a 1 KB unauthenticated attribute", stray_attribute, 1,
        "carries an unauthenticated attribute (1.3.6.1.4.1.55555.1, 1047 bytes)"),
    Row("a second signer record", second_signer, 1, "holds 2 signer records"),
    Row("a 30 KB certificate in the signature's bag", padded_signature, 1,
        "its signature carries a certificate besides its signer's chain: CN=Velmor Padding ("),
    Row("a 30 KB certificate in the program, its detached signature and the ZIP",
        padded_everywhere, 1, "%s: its signature carries a certificate besides its signer's "
        "chain: CN=Velmor Padding" % TARGET),
    Row("a 30 KB certificate in the timestamp's bag", padded_timestamp, 1,
        "its timestamp carries a certificate besides its signer's chain: CN=Velmor Padding"),
    Row("the signature algorithm rewritten to sha256WithRSAEncryption",
        signature_algorithm_rewritten, 1, "its signer record's signature algorithm "
        "(signer_infos.0.signature_algorithm) is sha256_rsa (1.2.840.113549.1.1.11), 15 bytes, "
        "where signing writes rsassa_pkcs1v15 (1.2.840.113549.1.1.1), 15 bytes"),
    Row("an unknown digest algorithm listed", digest_algorithm_added, 1,
        "its list of digest algorithms (digest_algorithms) is [an algorithm of no known name "
        "(1.3.6.1.4.1.55555.3), sha256 (2.16.840.1.101.3.4.2.1)], 30 bytes, where signing "
        "writes [sha256 (2.16.840.1.101.3.4.2.1)], 17 bytes"),
    Row("a detached signature with an unauthenticated attribute", detached_with_stray_attribute,
        1, "%s.pem: not the signature %s carries: its signature carries an unauthenticated "
        "attribute" % (TARGET, TARGET)),
    Row("a detached signature with a line of text before it", detached_with_text_before, 1,
        "%s.pem: it is no PKCS#7 signature in PEM, alone in its file" % TARGET),
    Row("an unauthenticated attribute in the program, its detached signature and the ZIP",
        signed_everywhere_with_stray_attribute, 1,
        "%s: its signature carries an unauthenticated attribute" % TARGET),
    # Timestamps.
    Row("a timestamp over another signature", timestamp_of_another, 1,
        "its timestamp is not over its signature"),
    Row("two timestamps", two_timestamps, 1, "carries a second RFC 3161 timestamp"),
    Row("the timestamp removed from one program", timestamp_removed_from_one, 1,
        "%s carries no timestamp, where the release's other signatures carry one" % TARGET),
    Row("a timestamp dated 12 hours ahead", forged_timestamp(12 * 3600, "tsa"), 1,
        "its timestamp is dated "),
    Row("a timestamp made with the authority's own key", forged_timestamp(0, "authority"), 1,
        "its timestamp: the certificate CN=Velmor Test Authority is an authority's (basic "
        "constraints CA:true), not one issued for time stamping"),
    Row("a timestamp dated before the signer's certificate", forged_timestamp(
        -2 * DAY, "early tsa"), 1, "its signer: the certificate %s is valid from " % SIGNER),
    # Two ZIPs in one.
    Row("a program twice, the impostor's copy first", duplicate_entry, 1,
        "holds velmor-helpers-1.1.0-win32/%s twice" % TARGET),
    Row("two programs swapped by Unicode path fields", swapped_by_unicode_path, 1,
        "an extra field 0x7075 (Info-ZIP's Unicode path"),
    Row("two central records of one local header", shared_local_header, 1,
        "its central directory points velmor-helpers-1.1.0-win32/velmor-ffdshow-remove.exe and "
        "velmor-helpers-1.1.0-win32/velmor-ffdshow-setup.exe at one local header"),
    Row("the licence a symbolic link", licence_as_link, 1, "LICENSE is a symbolic link"),
    Row("a ZIP comment", zip_comment, 1, "it carries a comment of 18 bytes"),
    Row("an extra field", arbitrary_extra_field, 1, "README.md carries an extra field 0xCAFE"),
    Row("64 KB before the ZIP", prepended, 1, "it has 65536 bytes before its first entry"),
    Row("bytes after the end record", appended, 1, "it has 13 bytes after its end record"),
    Row("a local header that names another program", local_name_differs, 1,
        "the local header of velmor-helpers-1.1.0-win32/velmor-ffdshow-setup.exe names it "
        "velmor-helpers-1.1.0-win32/velmor-ffdshow-remove.exe"),
    # Bad input.
    Row("a 2.1 MB ZIP holding a 2 GiB entry", zip_bomb, 1,
        "more than a release ZIP of this rebuild can be"),
    Row("an entry that inflates beyond the size it gives", inflates_beyond_its_size, 1,
        "README.md inflates to more than"),
    Row("an entry that says it is 2 GiB", says_it_is_huge, 1,
        "README.md is 2147483648 bytes unpacked, more than this release's file can be"),
    Row("damaged deflate data", bad_deflate, 1, "README.md: its compressed data is damaged"),
    Row("compression method 9", method_9, 1, "README.md is compressed with method 9 (Deflate64)"),
    Row("the encryption flag", encrypted, 1, "LICENSE is encrypted"),
    Row("a ZIP cut short", cut_short, 1, "it has no end record (is it cut short?)"),
    Row("a rebuild without its release ZIP", rebuild_without_zip, 1, "rebuild-without-zip holds "
        "no release ZIP (velmor-helpers-*-win32.zip), which "),
    # A folder that lacks what the release has.
    Row("a signed folder without SHA256SUMS", folder_without(release_zip.SUMS), 1,
        "SHA256SUMS: missing"),
    Row("a signed folder without its ZIP", folder_without("velmor-helpers-1.1.0-win32.zip"), 1,
        "velmor-helpers-1.1.0-win32.zip: missing"),
    Row("a signed folder without a detached signature", folder_without(TARGET + ".pem"), 1,
        "%s.pem: missing" % TARGET),
    Row("a signed folder whose ZIP carries a comment", folder_with_commented_zip, 1,
        "not the ZIP that the rebuild and the detached signatures make: it first differs"),
    Row("a signed folder with a 2 GiB program", folder_with_huge(TARGET), 1,
        "%s: 2147483648 bytes, more than it can be" % TARGET),
    Row("a signed folder with a 2 GiB ZIP", folder_with_huge("velmor-helpers-1.1.0-win32.zip"),
        1, "velmor-helpers-1.1.0-win32.zip is 2147483648 bytes, more than a release ZIP of this "
        "rebuild can be"),
)
