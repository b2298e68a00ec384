/*
 * Builds the input PDFs of the merge tests and turns written PDFs into values that can be
 * compared. Bytes go through Folders into a source file and, where wanted, through the import into
 * a PDFInput. On the way back, tool() runs a command-line program and the helpers parse its output
 * into page texts, word boxes, page boxes or JSON objects. A failing program is recorded as a test
 * failure without stopping the caller. The directories vanish with their Folders object, so it
 * must outlive every use of its paths.
 */
#pragma once

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFInput.h"
#include "platform/async/Await.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace mergetest {

// Answers every request at once with no password, so an import in a test never waits for a user.
class NoPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

// Source files, working copies and outputs in their own folders.
class Folders {
public:
    QString source(const QString& name, const QByteArray& bytes)
    {
        const QString path = sources.filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // A file input made as the tab makes it: working copy, then measuring.
    PDFInput input(const QString& name, const QByteArray& bytes)
    {
        // Lives on this frame while the import uses it; await() returns only when the task is
        // done, so the prompt outlasts it.
        NoPasswordPrompt prompt;
        const QList<PDFInput::Result> results =
            await(PDFInput::inspectFiles({QUrl::fromLocalFile(source(name, bytes))}, prompt, {}, working.path()));
        EXPECT_TRUE(results.first().succeeded());
        return *results.first().value();
    }

    // Only composes a path; no file is created here.
    QString output(const QString& name = QStringLiteral("merged.pdf")) const { return outputs.filePath(name); }
    QStringList outputEntries() const
    {
        // Hidden entries are listed too, so a dot file left beside an output shows up.
        return QDir(outputs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir sources;
    QTemporaryDir working;
    QTemporaryDir outputs;
    QTemporaryDir library;
};

inline QByteArray tool(const QString& program, const QStringList& arguments)
{
    // Starts as a failure, so a run that never sets the code does not pass for success.
    int exitCode = -1;
    QByteArray out = ProtectedPdfFixtures::runTool(program, arguments, &exitCode);
    EXPECT_EQ(exitCode, 0) << program.toStdString() << ": " << out.toStdString();
    return out;
}

// The text of every page, in order (pdftotext separates pages with form feeds).
inline QStringList pageTexts(const QString& pdf)
{
    QStringList pages = QString::fromUtf8(tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}))
                            .split(u'\f');
    // A form feed ends each page, so "A\fB\f" splits into A, B and an empty rest, which is
    // dropped. Only one entry goes: a blank last page, as in "A\f\f", still counts as a page.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    // Folds the line breaks and the padding from -layout into single spaces, so expectations need
    // not know the column widths.
    for (QString& page : pages)
        page = page.simplified();
    return pages;
}

struct Word {
    int page = 0; // from 0
    QString text;
    QRectF box;   // points, origin bottom-left (flipped from pdftotext's top-left boxes)
};

inline std::vector<Word> words(const QString& pdf)
{
    const QString html = QString::fromUtf8(tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    // One pattern matches both tags in document order: groups 1 and 2 are filled for a page, 3 to
    // 7 for a word. The word's text is taken as written, with any HTML escapes left in.
    static const QRegularExpression token(
        QStringLiteral(R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<Word> found;
    // The first page tag raises this to 0. Each tag also sets the height used to flip the words
    // that follow it.
    int page = -1;
    double height = 0;
    for (auto it = token.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).isEmpty()) {
            ++page;
            height = m.captured(2).toDouble();
            continue;
        }
        const double x0 = m.captured(3).toDouble(), y0 = m.captured(4).toDouble();
        const double x1 = m.captured(5).toDouble(), y1 = m.captured(6).toDouble();
        // On a page 800 high, yMin 100 and yMax 112 give y = 688 and height 12. QRectF's top() is
        // therefore the word's lower edge on the page.
        found.push_back({page, m.captured(7), QRectF(x0, height - y1, x1 - x0, y1 - y0)});
    }
    return found;
}

// Returns the first word in page order whose whole text matches exactly, or nothing.
inline std::optional<Word> word(const std::vector<Word>& all, const QString& text)
{
    for (const Word& w : all)
        if (w.text == text)
            return w;
    return std::nullopt;
}

// pdfinfo -box per page: "MediaBox", "CropBox" as "x0 y0 x1 y1" and "rot".
inline std::vector<std::map<QString, QString>> boxes(const QString& pdf, int pages)
{
    const QString out = QString::fromUtf8(tool(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), QStringLiteral("-f"), QStringLiteral("1"),
                                                                          QStringLiteral("-l"), QString::number(pages), pdf}));
    std::vector<std::map<QString, QString>> result(std::size_t(std::max(pages, 0)));
    // Multiline lets ^ and $ match at each line. "Page 2 MediaBox: 0 0 612 792" lands in result[1]
    // under "MediaBox".
    static const QRegularExpression line(QStringLiteral(R"re(^Page\s+(\d+) (MediaBox|CropBox|rot):\s+(.*)$)re"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int page = m.captured(1).toInt() - 1;
        // Page numbers outside the requested range are dropped instead of indexing past the
        // vector; a page with no matching line keeps an empty map.
        if (page >= 0 && page < pages)
            result[std::size_t(page)][m.captured(2)] = m.captured(3).simplified();
    }
    return result;
}

// The objects of `pdf` as qpdf's JSON shows them ("obj:N 0 R" → value) and the page objects.
struct QpdfJson {
    QJsonObject objects;
    QJsonArray pages;

    QJsonObject object(const QJsonValue& ref) const
    {
        // A reference such as "5 0 R" is looked up as "obj:5 0 R". An unknown reference, or an
        // entry without a "value", yields an empty object instead of an error.
        return objects.value(QStringLiteral("obj:") + ref.toString()).toObject().value(QStringLiteral("value")).toObject();
    }
    QJsonObject page(int index) const { return object(pages.at(index).toObject().value(QStringLiteral("object"))); }
    // The annotation dictionaries of page `index`.
    std::vector<QJsonObject> annotations(int index) const
    {
        std::vector<QJsonObject> result;
        // An entry is either a reference string, which is resolved, or a dictionary written in
        // place.
        for (const QJsonValue& ref : page(index).value(QStringLiteral("/Annots")).toArray())
            result.push_back(ref.isString() ? object(ref) : ref.toObject());
        return result;
    }
    // How many objects are page dictionaries.
    int pageObjects() const
    {
        int count = 0;
        // Goes through the objects, not the page list, so a page dictionary that no page entry
        // refers to is counted as well.
        for (auto it = objects.begin(); it != objects.end(); ++it)
            count += it.value().toObject().value(QStringLiteral("value")).toObject().value(QStringLiteral("/Type"))
                         == QStringLiteral("/Page");
        return count;
    }
};

inline QpdfJson qpdfJson(const QString& pdf)
{
    const QJsonObject root = QJsonDocument::fromJson(tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=pages"),
                                                                                   QStringLiteral("--json-key=qpdf"), pdf}))
                                 .object();
    // The "qpdf" value is an array whose second element holds the objects; the first describes the
    // file.
    return {root.value(QStringLiteral("qpdf")).toArray().at(1).toObject(), root.value(QStringLiteral("pages")).toArray()};
}

inline QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

inline void expectRect(const QJsonArray& actual, std::initializer_list<double> expected, double tolerance = 0.01)
{
    // Fatal, so a length mismatch ends the helper before elements are paired up. The caller itself
    // carries on.
    ASSERT_EQ(actual.size(), qsizetype(expected.size()));
    int i = 0;
    for (double e : expected)
        EXPECT_NEAR(actual.at(i++).toDouble(), e, tolerance);
}

} // namespace mergetest
