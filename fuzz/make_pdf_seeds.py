#!/usr/bin/env python3
"""Writes a few small PDFs into FOLDER as the seed corpus of pdf_write_fuzzer:
    make_pdf_seeds.py FOLDER
Each shows one thing the writers handle: inherited boxes and resources, a crop box with rotation,
a form XObject shared by two pages, a compressed content stream, links and a form field, a short
chain of indirect objects, page trees nested deeper than any document's."""
import os
import sys
import zlib


def pdf(objects, trailer_extra=b""):
    out = b"%PDF-1.5\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer_extra, xref)
    return out


def packed_pdf(objects, content):
    """`objects` (1 the catalog) packed into one compressed object stream, then `content` as the
    last object, found through a compressed cross-reference stream: a long chain of small objects
    in a few kilobytes."""
    count = len(objects)
    offsets, length = [], 0
    for text in objects:
        offsets.append(length)
        length += len(text) + 1
    body = b"\n".join(objects) + b"\n"
    header = b" ".join(b"%d %d" % (number, offset) for number, offset in enumerate(offsets, 1)) + b"\n"
    packed = zlib.compress(header + body, 9)
    pack_number, content_number, xref_number = count + 1, count + 2, count + 3
    out = b"%PDF-1.5\n"
    positions = {}
    positions[pack_number] = len(out)
    out += b"%d 0 obj\n" % pack_number + stream(
        b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode" % (count, len(header)), packed) + b"\nendobj\n"
    positions[content_number] = len(out)
    out += b"%d 0 obj\n" % content_number + stream(b"", content) + b"\nendobj\n"
    positions[xref_number] = len(out)
    rows = [b"\x00\x00\x00\x00\x00\xff\xff"]
    rows += [b"\x02" + pack_number.to_bytes(3, "big") + index.to_bytes(3, "big") for index in range(count)]
    rows += [b"\x01" + positions[n].to_bytes(3, "big") + b"\x00\x00\x00" for n in (pack_number, content_number, xref_number)]
    xref = zlib.compress(b"".join(rows), 9)
    out += b"%d 0 obj\n" % xref_number + stream(
        b"/Type /XRef /Size %d /W [1 3 3] /Root 1 0 R /Filter /FlateDecode" % (xref_number + 1), xref) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % positions[xref_number]
    return out


def nested_pages(levels):
    """One page under `levels` nested /Pages nodes; the page is object levels + 2, its content the
    object after the packed ones."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for k in range(levels):
        parent = b" /MediaBox [0 0 200 100]" if k == 0 else b" /Parent %d 0 R" % (k + 1)
        objects.append(b"<< /Type /Pages /Kids [%d 0 R] /Count 1%s >>" % (k + 3, parent))
    objects.append(b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (levels + 1, levels + 4))
    return packed_pdf(objects, b"0 0 1 rg 10 10 50 30 re f")


def stream(dictionary, data):
    return b"<< %s /Length %d >>\nstream\n" % (dictionary, len(data)) + data + b"\nendstream"


def seeds():
    yield "one-page", pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        stream(b"", b"0 0 1 rg 10 10 50 30 re f"),
    ])
    yield "inherited-rotated-shared-form", pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 200]"
        b" /Resources << /XObject << /F 6 0 R >> >> >>",
        b"<< /Type /Page /Parent 2 0 R /CropBox [20 20 250 180] /Rotate 90 /Contents 5 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [300 200 0 0] /Rotate -270 /Contents 5 0 R >>",
        stream(b"", b"q 1 0 0 1 30 30 cm /F Do Q"),
        stream(b"/Type /XObject /Subtype /Form /BBox [0 0 50 50]", b"1 0 0 rg 0 0 50 50 re f"),
    ])
    yield "compressed", pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents 4 0 R >>",
        stream(b"/Filter /FlateDecode", zlib.compress(b"0.5 g 0 0 72 72 re f 0 g 72 72 72 72 re f")),
    ])
    yield "links-and-field", pdf([
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
        b"<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R 7 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R >>",
        b"<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /Dest [4 0 R /Fit] >>",
        b"<< /Type /Annot /Subtype /Link /Rect [10 40 60 60] /A << /S /URI /URI (https://example.com/) >> >>",
        b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (A) /Rect [10 80 90 100] /P 3 0 R"
        b" /AP << /N 8 0 R >> >>",
        stream(b"/Type /XObject /Subtype /Form /BBox [0 0 80 20]", b"0 0 1 RG 0 0 80 20 re S"),
    ])
    chain = [b"[%d 0 R]" % (i + 5) for i in range(40)] + [b"null"]
    yield "short-chain", pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Deep 4 0 R >> >>",
    ] + chain)


    # The deepest tree read, one level more, and trees deep enough to overflow a recursive walk.
    for levels in (65, 66, 20000, 200000):
        yield "nested-pages-%d" % levels, nested_pages(levels)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(sys.argv[1], name + ".pdf"), "wb") as handle:
            handle.write(data)


main()
