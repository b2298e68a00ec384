#!/usr/bin/env python3
"""Writes the two PDFs of the split preview tour:
    make_split_tour_pdf.py ROTATED.pdf ORDERS.pdf
ROTATED.pdf: four pages turned by /Rotate 0, 90, 180, 270 with a crop box away from the origin, each
with a shipping note carrying "Order KX-2041", then one dense page of about 5 000 characters.
ORDERS.pdf: six A4 order pages, KX-2041 on pages 1 and 2, KX-2042 on pages 3 and 4, KX-2043 on
page 5 and KX-2044 on page 6."""
import random
import sys
def pdf(pages, out):
    objs = []
    def add(s):
        objs.append(s); return len(objs)
    font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    pages_id_placeholder = len(objs) + 1 + 2*len(pages)
    page_ids = []
    for p in pages:
        content = p['content'].encode('latin-1')
        cid = add("<< /Length %d >>\nstream\n" % len(content) + p['content'] + "\nendstream")
        extra = ""
        if 'crop' in p: extra += " /CropBox [%s]" % " ".join(map(str,p['crop']))
        if 'rotate' in p: extra += " /Rotate %d" % p['rotate']
        pid = add("<< /Type /Page /Parent %d 0 R /MediaBox [%s]%s /Contents %d 0 R /Resources << /Font << /F1 %d 0 R >> >> >>" % (pages_id_placeholder, " ".join(map(str,p['media'])), extra, cid, font))
        page_ids.append(pid)
    pages_id = add("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % i for i in page_ids), len(page_ids)))
    assert pages_id == pages_id_placeholder
    cat = add("<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    data = b"%PDF-1.4\n"
    offs = []
    for i, o in enumerate(objs):
        offs.append(len(data))
        data += ("%d 0 obj\n" % (i+1)).encode() + o.encode('latin-1') + b"\nendobj\n"
    x = len(data)
    data += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs)+1)).encode()
    for o in offs: data += ("%010d 00000 n \n" % o).encode()
    data += ("trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs)+1, cat, x)).encode()
    open(out, 'wb').write(data)

def text(x, y, s, size=18):
    return "BT /F1 %d Tf %g %g Td (%s) Tj ET" % (size, x, y, s)


def rotated(out):
    pages = []
    for rot in (0, 90, 180, 270):
        pages.append({'media': [0, 0, 612, 792], 'crop': [40, 60, 560, 760], 'rotate': rot,
                      'content': "\n".join([text(80, 700, "Shipping note", 24), text(80, 640, "Order KX-2041", 18),
                                            text(80, 600, "Total 12.50 EUR", 14)])})
    random.seed(1)
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
    lines, y = [], 770
    for _ in range(70):
        lines.append(text(30, y, " ".join(random.choice(words) for _ in range(14))[:80], 8))
        y -= 10.5
    pages.append({'media': [0, 0, 612, 792], 'content': "\n".join(lines)})
    pdf(pages, out)


def orders(out):
    numbers = ["KX-2041", "KX-2041", "KX-2042", "KX-2042", "KX-2043", "KX-2044"]
    pages = []
    for i, number in enumerate(numbers):
        content = [text(60, 760, "Invoice", 28), text(60, 720, "Page %d" % (i + 1), 12)]
        if number:
            content.append(text(60, 690, "Order " + number, 16))
        content += [text(60, 640 - 18 * k, "Item %d  ..........  %d.00" % (k + 1, 10 + k * 3), 11) for k in range(12)]
        pages.append({'media': [0, 0, 595, 842], 'content': "\n".join(content)})
    pdf(pages, out)


if __name__ == "__main__":
    rotated(sys.argv[1])
    orders(sys.argv[2])
