// Writes a large test PDF for the split benchmarks, so that none has to be kept in the repository:
//   split_fixture --out FILE --pages N [--bookmarks B] [--text]
// N A4 pages; B top-level bookmarks ("第 k 章", UTF-16), the k-th on page floor(k × N / B), each
// with one nested child that analysis must not read; with --text every page carries the text line
// "Invoice INV-<g> page <n>" (g = page / 10), so keyword rules have something to find.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace {

// Encodes the text as a PDF hex string: the byte order mark FEFF, then four uppercase hex digits
// for each UTF-16 unit. "第 1 章" becomes <FEFF7B2C0020003100207AE0>.
QByteArray utf16Title(const QString& text)
{
    QByteArray hex = "<FEFF";
    for (QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// Writes numbered objects while recording where each starts, then the cross-reference table built
// from those offsets. Numbers start at 1 and may come in any order, but there must be no gaps by
// the time finish is called, because it lists every slot as in use. The file is only borrowed and
// must outlive the writer.
class Writer {
public:
    // The header goes through put as well, so its 15 bytes are counted and the first object starts
    // at offset 15. The high bytes in the second line mark the file as binary.
    explicit Writer(QFile& file) : file_(file) { put("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"); }

    void object(int number, const QByteArray& body)
    {
        if (offsets_.size() < size_t(number))
            offsets_.resize(size_t(number), 0);
        // Taken before the write, so that it points at the object's number rather than past its
        // end.
        offsets_[size_t(number - 1)] = written_;
        put(QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n");
    }

    void finish(int root)
    {
        // Saved before the table is written, since startxref has to give the position of the word
        // xref itself.
        const qint64 xref = written_;
        QByteArray table = "xref\n0 " + QByteArray::number(qsizetype(offsets_.size() + 1)) + "\n0000000000 65535 f \n";
        // Each entry must be exactly 20 bytes, which is why the offset is padded to ten digits and
        // a space precedes the newline. Readers find an entry by multiplying its number.
        for (qint64 offset : offsets_)
            table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        put(table);
        put("trailer\n<< /Size " + QByteArray::number(qsizetype(offsets_.size() + 1)) + " /Root " + QByteArray::number(root)
            + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
    }

private:
    // The sole path to the file. Bytes written around it would shift every later offset.
    void put(const QByteArray& bytes)
    {
        file_.write(bytes);
        written_ += bytes.size();
    }

    QFile& file_;
    qint64 written_ = 0;
    std::vector<qint64> offsets_;
};

int usage()
{
    std::fprintf(stderr, "usage: split_fixture --out FILE --pages N [--bookmarks B] [--text]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString out;
    int pages = 0;
    int bookmarks = 0;
    bool text = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& key = arguments[i];
        if (key == QLatin1String("--text")) {
            text = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return usage();
        const QString value = arguments[++i];
        bool ok = true;
        if (key == QLatin1String("--out"))
            out = value;
        else if (key == QLatin1String("--pages"))
            pages = value.toInt(&ok);
        else if (key == QLatin1String("--bookmarks"))
            bookmarks = value.toInt(&ok);
        else
            return usage();
        if (!ok)
            return usage();
    }
    // A missing --pages leaves 0 and is refused here. With no more bookmarks than pages, each
    // bookmark gets a page of its own.
    if (out.isEmpty() || pages <= 0 || bookmarks < 0 || bookmarks > pages)
        return usage();

    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "split_fixture: cannot write %s\n", qPrintable(out));
        return 1;
    }
    Writer writer(file);
    // 1 catalog, 2 page tree, 3 outline root, 4 font, then two objects per page, then the bookmarks
    // (two per top-level item: the item and its child).
    const int firstPage = 5;
    // With 3 pages, the page objects are 5, 7 and 9, their contents 6, 8 and 10, and the first
    // bookmark is 11.
    const int firstBookmark = firstPage + 2 * pages;
    const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };

    // Without bookmarks the catalog leaves out the outline, but object 3 is still written below to
    // keep the numbering free of gaps.
    writer.object(1, "<< /Type /Catalog /Pages 2 0 R" + QByteArray(bookmarks ? " /Outlines 3 0 R /PageMode /UseOutlines" : "") + " >>");
    QByteArray kids;
    kids.reserve(pages * 10);
    for (int i = 0; i < pages; ++i)
        kids += ref(firstPage + 2 * i) + ' ';
    writer.object(2, "<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    QByteArray root = "<< /Type /Outlines";
    // Top-level items lie two numbers apart, so three bookmarks starting at 11 end at 15. The
    // count covers these alone, as their children are closed.
    if (bookmarks)
        root += " /First " + ref(firstBookmark) + " /Last " + ref(firstBookmark + 2 * (bookmarks - 1)) + " /Count "
                + QByteArray::number(bookmarks);
    writer.object(3, root + " >>");
    writer.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");

    for (int i = 0; i < pages; ++i) {
        const int page = firstPage + 2 * i;
        writer.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /Font << /F1 4 0 R >> >> /Contents "
                                + ref(page + 1) + " >>");
        // A light grey box 40 points inside each edge of the page.
        QByteArray content = "0.9 g 40 40 515.276 761.89 re f\n";
        // "0 g" returns the fill to black, or the text would vanish into the box. The group uses
        // the zero-based index, so pages 1 to 10 carry INV-0 and page 11 starts INV-1.
        if (text)
            content += "0 g BT /F1 14 Tf 72 760 Td (Invoice INV-" + QByteArray::number(i / 10) + " page " + QByteArray::number(i + 1)
                       + ") Tj ET\n";
        writer.object(page + 1, "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }

    for (int k = 0; k < bookmarks; ++k) {
        const int item = firstBookmark + 2 * k;
        // Widened to 64 bits so the product cannot overflow. For 10 pages and 3 bookmarks the
        // zero-based targets are 0, 3 and 6, that is pages 1, 4 and 7.
        const int target = int(qint64(k) * pages / bookmarks);
        QByteArray dict = "<< /Title " + utf16Title(QStringLiteral("第 %1 章").arg(k + 1)) + " /Parent 3 0 R /Dest ["
                          + ref(firstPage + 2 * target) + " /XYZ 0 841.89 0]";
        if (k > 0)
            dict += " /Prev " + ref(item - 2);
        if (k + 1 < bookmarks)
            dict += " /Next " + ref(item + 2);
        // The single child is both first and last, and the negative count marks the item as closed
        // with one hidden entry.
        dict += " /First " + ref(item + 1) + " /Last " + ref(item + 1) + " /Count -1 >>";
        writer.object(item, dict);
        writer.object(item + 1, "<< /Title (Section) /Parent " + ref(item) + " /Dest [" + ref(firstPage + 2 * target) + " /Fit] >>");
    }
    // Has to come last, once every object's offset is known.
    writer.finish(1);
    // Pushes out what QFile still buffers, so a failure at this point shows in the exit code.
    return file.flush() ? 0 : 1;
}
