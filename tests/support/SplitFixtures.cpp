/*
 * Builds a PDF as a list of object texts, with pages, two kinds of named destinations and a tree
 * of outline items. outlinePdf reserves object numbers first and fills the texts in afterwards,
 * because parents, children and siblings refer to one another. Builder holds the list and the page
 * numbers that the outline's targets need, so the pages must be reserved before the outline is
 * written.
 */
#include "SplitFixtures.h"

#include "PdfFixtures.h"

#include <algorithm>

namespace SplitFixtures {

namespace {

// Each UTF-16 code unit becomes four hex digits after the byte-order mark: "A" gives <FEFF0041>. A
// character outside the basic plane gives two groups.
QByteArray textString(const QString& text)
{
    if (text.isEmpty())
        return "()";
    QByteArray hex = "<FEFF";
    for (QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + ">";
}

// Object number n is stored at objects[n - 1]. Both page fields must be set before target or items
// runs, or the references would be built on 0.
struct Builder {
    std::vector<QByteArray> objects;
    int firstPageObject = 0;
    int foreignPageObject = 0;

    // Hands out a number with an empty text, so other objects can refer to it before its own
    // content is stored.
    int reserve()
    {
        objects.emplace_back();
        return static_cast<int>(objects.size());
    }
    QByteArray ref(int object) const { return QByteArray::number(object) + " 0 R"; }
    QByteArray pageRef(int page) const { return ref(firstPageObject + page); }

    // Gives the entries with a leading space, ready to append to an open dictionary. A local
    // target expects a page below pageCount: page == pageCount would reach the foreign page, which
    // is numbered right after the last real one.
    QByteArray target(const Bookmark& b) const
    {
        const QByteArray fit = " /Fit]";
        switch (b.target) {
        case Bookmark::Target::page:
            return " /Dest [" + pageRef(b.page) + fit;
        case Bookmark::Target::goTo:
            return " /A << /S /GoTo /D [" + pageRef(b.page) + fit + " >>";
        case Bookmark::Target::namedDest:
            // Must match the names that outlinePdf defines: page 3 is /d3 here and (s3) in the
            // string form.
            return " /Dest /d" + QByteArray::number(b.page);
        case Bookmark::Target::namedString:
            return " /Dest (s" + QByteArray::number(b.page) + ")";
        case Bookmark::Target::uri:
            return " /A << /S /URI /URI (https://example.com/) >>";
        case Bookmark::Target::remote:
            return " /A << /S /GoToR /F (other.pdf) /D [" + QByteArray::number(b.page) + fit + " >>";
        case Bookmark::Target::namedAction:
            return " /A << /S /Named /N /NextPage >>";
        case Bookmark::Target::none:
            return {};
        case Bookmark::Target::foreignPage:
            return " /Dest [" + ref(foreignPageObject) + fit;
        }
        return {};
    }

    // Writes the siblings under `parent`; returns (first, last) object numbers.
    std::pair<int, int> items(const std::vector<Bookmark>& list, int parent)
    {
        // All siblings get their numbers before any is written, since /Next points to one that
        // comes later. Kids are numbered during the recursion: siblings 10 and 11 are followed by
        // 12 for the first one's kid.
        std::vector<int> numbers;
        for (size_t i = 0; i < list.size(); ++i)
            numbers.push_back(reserve());
        for (size_t i = 0; i < list.size(); ++i) {
            const Bookmark& b = list[i];
            QByteArray dict = "<< /Parent " + ref(parent);
            if (b.hasTitle)
                dict += " /Title " + textString(b.title);
            if (i > 0)
                dict += " /Prev " + ref(numbers[i - 1]);
            if (i + 1 < list.size())
                dict += " /Next " + ref(numbers[i + 1]);
            if (!b.kids.empty()) {
                const auto [first, last] = items(b.kids, numbers[i]);
                dict += " /First " + ref(first) + " /Last " + ref(last) + " /Count " + QByteArray::number(qsizetype(b.kids.size()));
            }
            dict += target(b) + " >>";
            // Stored by index after the recursive call, which may grow the vector and move its
            // elements.
            objects[static_cast<size_t>(numbers[i] - 1)] = dict;
        }
        // Zero is no valid object number, so outlinePdf can take it to mean that there are no
        // items.
        if (numbers.empty())
            return {0, 0};
        return {numbers.front(), numbers.back()};
    }
};

} // namespace

QByteArray outlinePdf(int pageCount, const std::vector<Bookmark>& bookmarks, QSizeF size, bool withOutline)
{
    Builder b;
    const int catalog = b.reserve();
    const int pages = b.reserve();
    const int outlines = b.reserve();
    // Three objects come before, so page 0 is object 4. The loop must reserve the pages without a
    // gap, because pageRef just adds the page index.
    b.firstPageObject = static_cast<int>(b.objects.size()) + 1;
    QByteArray kids;
    const QByteArray box = "[0 0 " + QByteArray::number(size.width()) + " " + QByteArray::number(size.height()) + "]";
    for (int i = 0; i < pageCount; ++i) {
        const int page = b.reserve();
        b.objects[static_cast<size_t>(page - 1)] = "<< /Type /Page /Parent " + b.ref(pages) + " /MediaBox " + box + " /Resources << >> >>";
        kids += b.ref(page) + " ";
    }
    // Has no /Parent and is missing from /Kids, so a destination can name it although it is not
    // one of the document's pages.
    b.foreignPageObject = b.reserve();
    b.objects[static_cast<size_t>(b.foreignPageObject - 1)] = "<< /Type /Page /MediaBox " + box + " /Resources << >> >>";
    b.objects[static_cast<size_t>(pages - 1)] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>";

    QByteArray dests;
    for (int i = 0; i < pageCount; ++i)
        dests += " /d" + QByteArray::number(i) + " [" + b.pageRef(i) + " /Fit]";
    // Name trees keep their keys sorted as byte strings; "s10" sorts before "s2".
    QList<QPair<QByteArray, QByteArray>> sorted;
    for (int i = 0; i < pageCount; ++i)
        sorted.append({"s" + QByteArray::number(i), "[" + b.pageRef(i) + " /Fit]"});
    // Pairs compare by key first, and the keys are distinct, so the destinations do not affect the
    // order.
    std::sort(sorted.begin(), sorted.end());
    QByteArray names;
    for (const auto& [key, value] : sorted)
        names += " (" + key + ") " + value;

    const auto [first, last] = b.items(bookmarks, outlines);
    QByteArray root = "<< /Type /Outlines";
    // An empty bookmark list leaves an outline root without /First, /Last and /Count.
    if (first)
        root += " /First " + b.ref(first) + " /Last " + b.ref(last) + " /Count " + QByteArray::number(qsizetype(bookmarks.size()));
    b.objects[static_cast<size_t>(outlines - 1)] = root + " >>";

    QByteArray catalogDict = "<< /Type /Catalog /Pages " + b.ref(pages) + " /Dests <<" + dests + " >> /Names << /Dests << /Names [" + names + "] >> >>";
    // Just the catalog's reference depends on the flag. The outline objects are written either
    // way, so object numbers stay the same.
    if (withOutline)
        catalogDict += " /Outlines " + b.ref(outlines);
    b.objects[static_cast<size_t>(catalog - 1)] = catalogDict + " >>";
    return PdfFixtures::pdfFromObjects(b.objects);
}

} // namespace SplitFixtures
