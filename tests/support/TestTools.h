#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs the outside checkers the tests rely on (qpdf, pdfinfo, pdftotext, pdftoppm, dmtxread, …).
namespace TestTools {

struct ToolRun {
    int exitCode = -1; // -1 when the tool is missing, crashed or ran out of time
    QByteArray out;
    QByteArray err;
};

// Runs `name` from PATH with `arguments` and waits up to `timeoutMilliseconds`. A missing tool or a
// run that does not finish is a test failure (ADD_FAILURE) and gives exit code -1.
ToolRun tool(const QString& name, const QStringList& arguments, int timeoutMilliseconds = 60000);

} // namespace TestTools
