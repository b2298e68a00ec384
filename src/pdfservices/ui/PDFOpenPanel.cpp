/*
 * Builds a Qt file panel for one MIME type, awaits it through WorkbenchModal and returns the
 * selected paths. An empty list stands for every ending without an accepted choice.
 */
#include "pdfservices/ui/PDFOpenPanel.h"

#include "pdfservices/ui/WorkbenchModal.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

namespace PDFOpenPanel {

bool hasSuffix(const QString& path, const QString& suffix)
{
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

QCoro::Task<QStringList> chooseFiles(QString mimeType, QString title, bool multiple, std::stop_token token,
                                     QString objectName)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    QStringList globs;
    for (const QString& glob : type.globPatterns()) {
        globs << glob;
        // Adds "*.PDF" beside "*.pdf"; a pattern that upper-casing leaves unchanged is not listed
        // twice. Mixed case such as "*.Pdf" stays unmatched.
        if (glob.toUpper() != glob)
            globs << glob.toUpper();
    }
    QPointer<QFileDialog> panel = new QFileDialog(WorkbenchModal::window());
    panel->setObjectName(objectName);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowTitle(title);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!globs.isEmpty())
        panel->setNameFilter(type.comment() + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')'));
    auto presenting = WorkbenchModal::present(panel, token);
    const int response = co_await std::move(presenting);
    QStringList chosen;
    // The panel belongs to its host window and may be destroyed with it during the await, so the
    // QPointer is tested before it is read.
    if (panel) {
        if (response == WorkbenchModal::okResponse && !token.stop_requested())
            chosen = panel->selectedFiles();
        panel->deleteLater();
    }
    co_return chosen;
}

} // namespace PDFOpenPanel
