#!/usr/bin/env python3
"""Writes a one-page label template (100 × 70 mm) for the label tab tour and benchmarks: a frame,
three lines of Helvetica text, a grey bar and one placeholder Data Matrix drawn as filled squares:
    make_label_template.py OUT.pdf [PLACEHOLDER-TEXT]
The symbol comes from the dmtxwrite tool (dmtx-utils), so its modules are not our encoder's."""
import os
import subprocess
import sys
import tempfile


def symbol(text):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "symbol.pnm")
        subprocess.run(["dmtxwrite", "-d", "1", "-m", "1", "-o", path], input=text.encode(), check=True,
                       stderr=subprocess.DEVNULL)
        data = open(path, "rb").read()
    magic, size, bits = data.split(b"\n", 2)
    if magic != b"P4":
        sys.exit("dmtxwrite wrote no PBM image")
    width, height = map(int, size.split())
    row = (width + 7) // 8
    return width, height, lambda r, c: bits[r * row + c // 8] >> (7 - c % 8) & 1


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    width, height, dark = symbol(sys.argv[2] if len(sys.argv) == 3 else "AZ:PLACEHOLDER-0001")
    mm = 72 / 25.4
    page_w, page_h = 100 * mm, 70 * mm
    side = 20 * mm
    x0, y0 = page_w - side - 8 * mm, 8 * mm
    module = side / width
    ops = ["0 0 0 rg"]
    for r in range(height):
        for c in range(width):
            if dark(r, c):
                ops.append("%.3f %.3f %.3f %.3f re f" % (x0 + c * module, y0 + (height - 1 - r) * module, module, module))
    ops.append("0.2 0.2 0.2 RG 1 w 6 6 %.2f %.2f re S" % (page_w - 12, page_h - 12))
    ops.append("BT /F1 16 Tf 14 %.2f Td (QUILLMARK DEMO LABEL) Tj ET" % (page_h - 32))
    ops.append("BT /F1 10 Tf 14 %.2f Td (Lot 2026-12  Net 250 g  Keep dry) Tj ET" % (page_h - 52))
    ops.append("BT /F1 10 Tf 14 %.2f Td (Batch A17  Made in the workshop) Tj ET" % (page_h - 68))
    ops.append("0.55 g 14 24 110 8 re f")
    content = "\n".join(ops).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R >>" % (page_w, page_h)).encode(),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(sys.argv[1], "wb") as handle:
        handle.write(out)


main()
