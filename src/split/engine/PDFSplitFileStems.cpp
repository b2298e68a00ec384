/*
 * Turns free text into file stems: both parts are cleaned, then joined, and only the source part
 * is shortened to fit the byte budget.
 */
#include "split/engine/PDFSplitExport.h"

#include "pdfservices/PDFExportFilename.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace PDFSplit {

namespace {

constexpr qsizetype kStemBudget = 180;

} // namespace

QString safeFileStem(const QString& text)
{
    QString replaced;
    replaced.reserve(text.size());
    // Walks whole code points: half a surrogate pair would not show the category of a format
    // character beyond U+FFFF.
    for (const char32_t scalar : text.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format || scalar == U':' || scalar == U'/'
            || scalar == U'\\')
            replaced.append(QLatin1Char('-'));
        else
            replaced.append(QString::fromUcs4(&scalar, 1));
    }
    qsizetype start = 0;
    qsizetype end = replaced.size();
    // Tabs and newlines are already "-" here and stay: "\tA " gives "-A".
    while (start < end && replaced.at(start).isSpace())
        ++start;
    while (end > start && replaced.at(end - 1).isSpace())
        --end;
    const std::optional<QString> bounded = PDFExportFilename::boundedStem(replaced.mid(start, end - start));
    return bounded ? *bounded : QStringLiteral("拆分结果");
}

QString splitFileStem(const QString& source, const QString& group)
{
    QString s = safeFileStem(source);
    const QString g = safeFileStem(group);
    const qsizetype groupBytes = g.toUtf8().size();
    while (!s.isEmpty()) {
        // The 3 is " - ": a 100-byte group leaves 77 bytes for the source.
        if (s.toUtf8().size() + 3 + groupBytes <= kStemBudget)
            return s + QStringLiteral(" - ") + g;
        // Cutting at a grapheme boundary keeps a letter and its combining marks together.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
        finder.toEnd();
        const qsizetype last = finder.toPreviousBoundary();
        s.truncate(std::max<qsizetype>(last, 0));
    }
    // A group of 177 bytes or more always ends here.
    return g;
}

} // namespace PDFSplit
