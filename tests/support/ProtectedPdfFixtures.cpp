/*
 * Builds a PDF with an outline by hand and runs command-line tools, above all qpdf for making
 * encrypted copies. Page sizes and titles come from functions of their own, so a test can compare
 * a processed file with the same values that went into it. outlinedPdf only returns bytes; encrypt
 * works on files, so the bytes have to be written to disk in between.
 */
#include "ProtectedPdfFixtures.h"

#include "PdfFixtures.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace ProtectedPdfFixtures {

std::vector<QSizeF> outlinedPageSizes()
{
    return {QSizeF(595, 842), QSizeF(612, 792), QSizeF(300, 400)};
}

QStringList outlineTitles()
{
    return {QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3")};
}

QByteArray outlinedPdf()
{
    const std::vector<QSizeF> sizes = outlinedPageSizes();
    const QStringList titles = outlineTitles();
    const int count = static_cast<int>(sizes.size());
    // 1 catalog, 2 page tree, 3 outline root, 4 info, then per page i: item 5+3i, page 6+3i, content 7+3i.
    auto item = [](int i) { return 5 + 3 * i; };
    // For three pages the items are 5, 8 and 11, the pages 6, 9 and 12 and the contents 7, 10 and
    // 13. The loop below must add item, page and content in this order.
    auto page = [](int i) { return 6 + 3 * i; };
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageMode /UseOutlines >>");
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(page(i)) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
    // A positive /Count tells readers to show the entries opened; here it is simply the number of
    // items, as none has children.
    objects.push_back("<< /Type /Outlines /First " + QByteArray::number(item(0)) + " 0 R /Last "
                      + QByteArray::number(item(count - 1)) + " 0 R /Count " + QByteArray::number(count) + " >>");
    objects.push_back("<< /Title (Protected fixture) /Author (Quillmark tests) >>");
    for (int i = 0; i < count; ++i) {
        QByteArray entry = "<< /Title (" + titles.at(i).toLatin1() + ") /Parent 3 0 R /Dest ["
            + QByteArray::number(page(i)) + " 0 R /Fit]";
        // The first item has no /Prev and the last no /Next, which is how a reader finds the ends
        // of the chain.
        if (i > 0)
            entry += " /Prev " + QByteArray::number(item(i - 1)) + " 0 R";
        if (i + 1 < count)
            entry += " /Next " + QByteArray::number(item(i + 1)) + " 0 R";
        objects.push_back(entry + " >>");
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(sizes[i].width()) + " "
                          + QByteArray::number(sizes[i].height()) + "] /Resources << >> /Contents "
                          + QByteArray::number(page(i) + 1) + " 0 R >>");
        // The box is 10, 20 or 30 points wide depending on the page, so the pages differ in
        // content as well as in size.
        const QByteArray content = "0 0 1 rg 10 10 " + QByteArray::number(10 * (i + 1)) + " 20 re f";
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                          + "\nendstream");
    }
    return PdfFixtures::pdfFromObjects(objects, "/Info 4 0 R");
}

// Runs a program to its end and returns its standard output only. Failures are reported to the
// running test but do not end it, so callers that need success must look at `exitCode`, which is
// -1 after a crash.
QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.start(program, arguments);
    // Gives the tool 30 seconds; a program that cannot be started ends up here as well.
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "tool did not finish: " << program.toStdString();
        process.kill();
        // kill() only asks for the end, so this waits until the process is really gone before its
        // state is read.
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

void encrypt(const QString& input, const QString& output, const QString& userPassword, const QString& ownerPassword,
             int keyLength)
{
    // qpdf takes these by position: user password, owner password, then key length. The lone "--"
    // added below ends the encryption options.
    QStringList arguments{QStringLiteral("--encrypt"), userPassword, ownerPassword, QString::number(keyLength)};
    if (keyLength == 128)
        arguments << QStringLiteral("--use-aes=y"); // revision 4; RC4 would need --allow-weak-crypto
    arguments << QStringLiteral("--") << input << output;
    // Starts as a failure, so only a code that runTool has set can pass the check.
    int code = -1;
    runTool(QStringLiteral("qpdf"), arguments, &code);
    // qpdf exits with 3 for warnings only.
    EXPECT_TRUE(code == 0 || code == 3) << "qpdf --encrypt failed with " << code;
}

} // namespace ProtectedPdfFixtures
