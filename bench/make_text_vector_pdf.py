#!/usr/bin/env python3
"""Writes a multi-page PDF of running text (Helvetica and Times, set with text operators) and vector
drawing (filled and stroked paths, curves, a grid of rules) for the thumbnail benchmark:
    make_text_vector_pdf.py OUT.pdf [PAGES]
Every page differs (its number and a shifted pattern), so no renderer can reuse a page."""
import random
import sys
import zlib

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut "
         "labore et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris "
         "nisi aliquip ex ea commodo consequat duis aute irure in reprehenderit voluptate velit esse "
         "cillum fugiat nulla pariatur excepteur sint occaecat cupidatat non proident sunt culpa").split()


def page_content(number, rng):
    out = []
    # Background rules and a frame.
    out.append("0.85 0.85 0.9 RG 0.4 w")
    for y in range(60, 800, 24):
        out.append(f"40 {y} m 555 {y} l S")
    out.append("0.2 0.2 0.5 RG 1.5 w 30 30 535 782 re S")
    # Filled shapes with curves.
    for i in range(12):
        x = 60 + (i * 41 + number * 7) % 460
        y = 80 + (i * 67 + number * 13) % 620
        r, g, b = rng.random(), rng.random(), rng.random()
        out.append(f"{r:.3f} {g:.3f} {b:.3f} rg")
        out.append(f"{x} {y} m {x + 30} {y + 60} {x + 70} {y - 20} {x + 90} {y + 30} c "
                   f"{x + 60} {y + 70} {x + 10} {y + 50} {x} {y} c f")
    # Text: a heading and about fifty lines of body text.
    out.append("BT 0 0 0 rg /F2 20 Tf 50 790 Td (Page %d) Tj ET" % number)
    out.append("BT /F1 10 Tf 12 TL 50 760 Td")
    for _ in range(58):
        line = " ".join(rng.choice(WORDS) for _ in range(14))
        out.append(f"({line}) '")
    out.append("ET")
    return "\n".join(out).encode()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_text_vector_pdf.py OUT.pdf [PAGES]")
    pages = int(sys.argv[2]) if len(sys.argv) == 3 else 200
    rng = random.Random(7)
    objects = {}
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    objects[4] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>"
    kids = []
    next_id = 5
    for n in range(1, pages + 1):
        content = zlib.compress(page_content(n, rng))
        cid, pid = next_id, next_id + 1
        next_id += 2
        objects[cid] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream"
        objects[pid] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                        b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents %d 0 R >>" % cid)
        kids.append(pid)
    objects[2] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids))
    data = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for i in range(1, next_id):
        offsets[i] = len(data)
        data += b"%d 0 obj\n" % i + objects[i] + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % next_id
    for i in range(1, next_id):
        data += b"%010d 00000 n \n" % offsets[i]
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (next_id, xref)
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
