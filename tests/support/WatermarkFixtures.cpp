/*
 * Makes watermark test inputs and looks at results through outside programs. A test describes
 * pages, turns them into PDF bytes, imports those through PDFInput's own inspection and can later
 * render a finished file to a gray image. Rendering goes through the same process runner the tests
 * can call directly, where a negative exit code marks a run without a usable result.
 */
#include "WatermarkFixtures.h"

#include "PdfFixtures.h"
#include "ScriptedPasswordPrompt.h"
#include "platform/async/Await.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace WatermarkFixtures {

QByteArray pdf(const std::vector<Page>& pages)
{
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    // Pages and contents alternate from object 3: page i is 3 + 2i and its content 4 + 2i, so the
    // third page is 7 with content 8. The push order below must keep to this.
    for (size_t i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(3 + 2 * int(i)) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size())) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        QByteArray dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.width) + " "
            + QByteArray::number(page.height) + "]";
        if (!page.cropBox.isEmpty())
            dict += " /CropBox " + page.cropBox;
        if (!page.trimBox.isEmpty())
            dict += " /TrimBox " + page.trimBox;
        if (page.rotate)
            dict += " /Rotate " + QByteArray::number(page.rotate);
        dict += " /Resources << >> /Contents " + QByteArray::number(4 + 2 * int(i)) + " 0 R >>";
        // The fill covers the whole media box, also what a crop box cuts away. Its colour stays in
        // force for the extra content until that sets another.
        const QByteArray content = page.fill + " rg 0 0 " + QByteArray::number(page.width) + " "
            + QByteArray::number(page.height) + " re f\n" + page.extraContent;
        objects.push_back(dict);
        // /Length counts the content alone, not the line break before endstream.
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return PdfFixtures::pdfFromObjects(objects);
}

PDFInput import(const QString& folder, const QString& name, const QByteArray& bytes, const QString& workingFolder)
{
    const QString path = QDir(folder).filePath(name);
    PdfFixtures::writeFile(path, bytes);
    ScriptedPasswordPrompt prompt;
    const QList<PDFInput::Result> results =
        await(PDFInput::inspectFiles({QUrl::fromLocalFile(path)}, prompt, std::stop_token{}, workingFolder));
    if (results.size() != 1 || !results.front().succeeded()) {
        ADD_FAILURE() << "cannot import " << name.toStdString();
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and a bare input with a fresh id is returned.
        return PDFInput{QUuid::createUuid(), PDFInput::Source::labels({}), name};
    }
    return *results.front().value();
}

ToolResult run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that does not start or runs past 60 seconds gives the default result: -1 and no
    // output.
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QImage render(const QString& pdf, int page, int dpi, QByteArray* messages)
{
    QTemporaryDir folder;
    const QString stem = folder.filePath(QStringLiteral("page"));
    // -f and -l name the same page, and -singlefile keeps the page number out of the file name, so
    // the result is exactly page.pgm in the temporary folder.
    const ToolResult result = run(QStringLiteral("pdftoppm"),
                                  {QStringLiteral("-gray"), QStringLiteral("-cropbox"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                   QString::number(page), QStringLiteral("-l"), QString::number(page),
                                   QStringLiteral("-singlefile"), pdf, stem});
    // Handed over before the exit code is looked at, so a failed run still shows what pdftoppm
    // said.
    if (messages)
        *messages = result.output;
    if (result.exitCode != 0)
        return {};
    // The pixels are loaded into memory here, before the temporary folder and its file are removed
    // on return.
    return QImage(stem + QStringLiteral(".pgm")).convertToFormat(QImage::Format_Grayscale8);
}

} // namespace WatermarkFixtures
