"""A reader of DER, the encoding of certificates and signatures: enough to
find a signature's signer (the issuer and serial number its SignerInfo
names) and to tell a PKCS#12 file by its shape."""

import collections

SEQUENCE = 0x30
SET = 0x31
INTEGER = 0x02
OBJECT_IDENTIFIER = 0x06
CONTEXT_0 = 0xA0
CONTEXT_0_PRIMITIVE = 0x80
CONTEXT_1 = 0xA1

# One element: its tag, its content, and the whole encoding.
Element = collections.namedtuple("Element", "tag content encoding")


class DerError(ValueError):
    pass


def _element(data, start):
    """The element at `start` and the offset past it."""
    if start + 2 > len(data):
        raise DerError("cut short")
    tag, length = data[start], data[start + 1]
    if tag & 0x1F == 0x1F:
        raise DerError("long tags are not used here")
    offset = start + 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or offset + count > len(data):
            raise DerError("a length that DER does not have")
        length = int.from_bytes(data[offset:offset + count], "big")
        offset += count
    if offset + length > len(data):
        raise DerError("cut short")
    return Element(tag, data[offset:offset + length], data[start:offset + length]), \
        offset + length


def read(data):
    """The one element that data is."""
    element, end = _element(data, 0)
    if end != len(data):
        raise DerError("data after the element")
    return element


def children(element):
    """The elements inside a constructed element."""
    if not element.tag & 0x20:
        raise DerError("a primitive element has no children")
    found, offset = [], 0
    while offset < len(element.content):
        child, offset = _element(element.content, offset)
        found.append(child)
    return found


def integer(element):
    if element.tag != INTEGER:
        raise DerError("not an integer")
    return int.from_bytes(element.content, "big", signed=True)


def signer_identity(pkcs7):
    """(issuer as DER, serial number) of the one signer of a PKCS#7
    SignedData (ContentInfo, as osslsigncode extracts an Authenticode
    signature)."""
    content_info = children(read(pkcs7))
    if len(content_info) != 2 or content_info[1].tag != CONTEXT_0:
        raise DerError("not a PKCS#7 content info")
    signed_data = children(children(content_info[1])[0])
    # version, digest algorithms, content, [0] certificates, [1] CRLs, signer infos
    signer_infos = signed_data[-1]
    if signer_infos.tag != SET:
        raise DerError("no signer infos")
    signers = children(signer_infos)
    if len(signers) != 1:
        raise DerError("%d signers, where Authenticode has one" % len(signers))
    fields = children(signers[0])
    if integer(fields[0]) != 1 or fields[1].tag != SEQUENCE:
        raise DerError("the signer is not named by issuer and serial number")
    issuer, serial = children(fields[1])
    return issuer.encoding, integer(serial)
