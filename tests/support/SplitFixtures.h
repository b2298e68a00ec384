#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <vector>

// PDFs with outlines for the split engine's bookmark tests, written object by object so that every
// kind of outline target can be expressed.
namespace SplitFixtures {

struct Bookmark {
    enum class Target {
        page,        // /Dest [page /Fit]
        goTo,        // /A << /S /GoTo /D [page /Fit] >>
        namedDest,   // /Dest /name, resolved through the catalog's /Dests
        namedString, // /Dest (name), resolved through the /Names /Dests tree
        uri,         // /A << /S /URI >>
        remote,      // /A << /S /GoToR /F (other.pdf) /D [page /Fit] >> (the page as a number)
        namedAction, // /A << /S /Named /N /NextPage >>
        none,        // no destination, no action
        foreignPage, // /Dest [ref /Fit] where ref is a page dictionary outside the page tree
    };

    QString title; // written as UTF-16BE with a byte-order mark; an empty title is written as ()
    Target target = Target::page;
    int page = 0;  // 0-based
    std::vector<Bookmark> kids;
    bool hasTitle = true;
};

// A document of `pageCount` pages of `size` points whose outline root holds `bookmarks` (nested
// ones as children); no outline at all when `withOutline` is false.
QByteArray outlinePdf(int pageCount, const std::vector<Bookmark>& bookmarks, QSizeF size = QSizeF(595, 842),
                      bool withOutline = true);

} // namespace SplitFixtures
