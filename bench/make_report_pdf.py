#!/usr/bin/env python3
"""Writes a long A4 document of plain report pages (a heading, twelve lines of Helvetica text and one
filled block per page, compressed content, shared font resources, no object streams) for the
watermark benchmark:
    make_report_pdf.py OUT.pdf [PAGES]"""
import sys
import zlib


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_report_pdf.py OUT.pdf [PAGES]")
    pages = int(sys.argv[2]) if len(sys.argv) == 3 else 10000
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               b"<< /Font << /F1 3 0 R >> >>"]
    kids = []
    for n in range(1, pages + 1):
        lines = [b"BT /F1 18 Tf 72 760 Td (Quarterly report, page %d) Tj ET" % n]
        for j in range(12):
            lines.append(b"BT /F1 10 Tf 72 %d Td (Line %d of the body text on page %d: lorem ipsum dolor sit amet.) Tj ET"
                         % (720 - 16 * j, j + 1, n))
        lines.append(b"0.2 0.4 0.8 rg 72 200 451 120 re f")
        data = zlib.compress(b"\n".join(lines), 6)
        objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /Resources 4 0 R /Contents %d 0 R >>" % len(objects))
        kids.append(len(objects))
    objects[1] = (b"<< /Type /Pages /MediaBox [0 0 595.276 841.89] /Count %d /Kids [" % pages
                  + b" ".join(b"%d 0 R" % k for k in kids) + b"] >>")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
