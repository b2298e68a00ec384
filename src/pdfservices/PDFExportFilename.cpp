/*
 * Turns a suggested name into a PDF file name within a byte budget, and completes a path chosen
 * without the extension. pdfFilename() refuses unusable names, sets .pdf apart and lets
 * boundedStem() trim and shorten the rest; panelFilename() puts a fallback where that gives
 * nothing. completeChosenPath() stands apart: it only adds the extension and reports whether the
 * new path exists.
 */
#include "pdfservices/PDFExportFilename.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

// The views point into text, which must outlive the list. Splitting by grapheme keeps a letter and
// its accents together when a name is cut.
QList<QStringView> characters(const QString& text)
{
    QList<QStringView> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; start = end, end = finder.toNextBoundary()) {
        if (end > start)
            result.append(QStringView(text).mid(start, end - start));
    }
    return result;
}

qsizetype utf8Length(QStringView text)
{
    return text.toUtf8().size();
}

bool isDotOrSpace(QStringView character)
{
    if (character == u".")
        return true;
    // A white-space character carrying a combining mark still counts as white space.
    const char32_t first = character.toUcs4().value(0);
    return QChar::isSpace(first);
}

bool holdsForbiddenCharacter(const QString& name)
{
    for (const char32_t scalar : name.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
        if (scalar == U'/' || scalar == U':')
            return true;
    }
    return false;
}

// The part after the last dot of a file name; a dot that starts the name marks a hidden file,
// not an extension.
QString pathExtension(QStringView name)
{
    // archive.tar.pdf gives pdf; .pdf and a name without a dot give nothing.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toString();
}

} // namespace

namespace PDFExportFilename {

std::optional<QString> boundedStem(const QString& stem, const QString& reserving)
{
    const qsizetype reserved = utf8Length(reserving);
    const QList<QStringView> all = characters(stem);
    qsizetype index = 0;
    while (index < all.size() && isDotOrSpace(all.at(index)))
        ++index;
    QString kept;
    qsizetype total = 0;
    for (; index < all.size(); ++index) {
        const qsizetype length = utf8Length(all.at(index));
        // Stops at the first character that does not fit, even if a later one would: with 2 bytes
        // left, a 3-byte character ends the name, so the result is an unbroken run.
        if (total + length + reserved > stemBudget)
            break;
        total += length;
        kept.append(all.at(index));
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

} // namespace PDFExportFilename

namespace PDFExportDestination {

std::optional<QString> pdfFilename(const QString& suggested)
{
    const QString name = suggested.trimmed();
    if (name.isEmpty() || name == u"." || name == u"..")
        return std::nullopt;
    if (holdsForbiddenCharacter(name))
        return std::nullopt;

    QString stem = name;
    QString suffix = QStringLiteral(".pdf");
    // Report.PDF splits into Report and .PDF, while notes.txt becomes notes.txt.pdf. A bare .pdf
    // has no extension here, loses its leading dot in boundedStem() and comes out as pdf.pdf.
    if (pathExtension(name).toLower() == u"pdf") {
        // The last four characters are ".pdf" as typed, so an upper-case extension stays.
        const QList<QStringView> all = characters(name);
        stem.clear();
        suffix.clear();
        for (qsizetype i = 0; i < all.size(); ++i)
            (i < all.size() - 4 ? stem : suffix).append(all.at(i));
    }
    const std::optional<QString> bounded = PDFExportFilename::boundedStem(stem);
    // The name ...pdf ends here: its stem is two dots, which boundedStem() drops, leaving nothing.
    if (!bounded)
        return std::nullopt;
    return *bounded + suffix;
}

QString panelFilename(const QString& suggested)
{
    return pdfFilename(suggested).value_or(fallbackFilename);
}

ChosenPath completeChosenPath(const QString& path, const std::function<bool(const QString&)>& exists)
{
    // Only the last component counts, so in /a.pdf/report the folder's dot is ignored.
    const QStringView name = QStringView(path).mid(path.lastIndexOf(u'/') + 1);
    if (pathExtension(name).toLower() == u"pdf")
        return {path, false};
    const QString completed = path + QStringLiteral(".pdf");
    // Asked about the completed path because it differs from the one chosen; a path returned
    // unchanged carries false without a check.
    return {completed, exists(completed)};
}

} // namespace PDFExportDestination
