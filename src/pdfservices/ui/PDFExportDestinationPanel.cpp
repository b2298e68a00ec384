/*
 * Asks for an export path, looping until a name is accepted, the user cancels or the token stops.
 * Each round of choose builds a new panel, awaits it, completes the chosen name and, if needed,
 * awaits confirmReplacing; a refusal supplies the next round's folder and name. Dialogs are held
 * in QPointer and tested after each wait, since one may be destroyed while the coroutine is
 * suspended.
 */
#include "pdfservices/ui/PDFExportDestinationPanel.h"

#include "pdfservices/ui/WorkbenchModal.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

namespace {

QFileDialog* makePanel(const QString& filename, const std::optional<QString>& directory)
{
    auto* panel = new QFileDialog(WorkbenchModal::window());
    panel->setObjectName(QStringLiteral("pdfExportPanel"));
    panel->setWindowTitle(PDFExportDestination::panelTitle);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setMimeTypeFilters({QStringLiteral("application/pdf")});
    // Qt confirms replacing a name the user typed; a name completed with ".pdf" is confirmed in
    // choose.
    if (directory)
        panel->setDirectory(*directory);
    panel->selectFile(filename);
    return panel;
}

// Asks whether the existing file at `path` may be replaced; true only for "替换".
QCoro::Task<bool> confirmReplacing(const QString& path, std::stop_token token)
{
    QPointer<QMessageBox> alert = new QMessageBox(WorkbenchModal::window());
    alert->setObjectName(QStringLiteral("pdfExportReplaceAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("“%1”已存在。要替换它吗？").arg(QFileInfo(path).fileName()));
    alert->setAccessibleDescription(alert->text());
    QPushButton* replace = alert->addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    alert->setDefaultButton(replace);
    WorkbenchModal::keepAlertWidth(alert);
    // Custom buttons give opaque result codes; the clicked button is the answer.
    auto presenting = WorkbenchModal::present(alert, token);
    co_await std::move(presenting);
    // The alert is tested before it is used. A stop or a vanished alert counts as a refusal.
    const bool confirmed = alert && !token.stop_requested() && alert->clickedButton() == replace;
    if (alert)
        alert->deleteLater();
    co_return confirmed;
}

} // namespace

namespace PDFExportDestination {

void registerExpandedSavePanelDefault(QSettings& settings)
{
    // The keys are tested separately, so a stored false under one survives while the other gets
    // its default.
    for (const QString& key : {expandedStateKey, expandedStateKey2}) {
        if (!settings.contains(key))
            settings.setValue(key, true);
    }
}

QCoro::Task<std::optional<QString>> choose(QString filename, std::optional<QString> directory, std::stop_token token)
{
    {
        // The inner scope ends the settings object before the first suspension.
        QSettings settings;
        registerExpandedSavePanelDefault(settings);
    }
    // Applied once, outside the loop: later rounds reuse the completed name without passing it
    // through panelFilename again.
    QString name = panelFilename(filename);
    for (;;) {
        QPointer<QFileDialog> panel = makePanel(name, directory);
        auto presenting = WorkbenchModal::present(panel, token);
        const int response = co_await std::move(presenting);
        QString chosen;
        if (panel) {
            // value(0) gives an empty string for an empty selection, which the test below treats
            // as a cancel.
            if (response == WorkbenchModal::okResponse)
                chosen = panel->selectedFiles().value(0);
            panel->deleteLater();
        }
        if (response != WorkbenchModal::okResponse || chosen.isEmpty() || token.stop_requested())
            co_return std::nullopt;

        // exists follows links and reports a dangling one as absent, so the link test makes that
        // name count as taken too.
        const ChosenPath completed = completeChosenPath(chosen, [](const QString& path) {
            return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        });
        if (!completed.needsOverwriteConfirmation)
            co_return completed.path;
        auto confirming = confirmReplacing(completed.path, token);
        const bool replace = co_await std::move(confirming);
        // Must come before the answer is used: a stop also makes confirmReplacing return false,
        // which would otherwise reopen the panel.
        if (token.stop_requested())
            co_return std::nullopt;
        if (replace)
            co_return completed.path;
        // Declined: the panel comes back where the user was, with the name as typed.
        const QFileInfo info(completed.path);
        // Refusing to replace /docs/report.pdf reopens the panel in /docs with report.pdf, even if
        // the first round started elsewhere.
        directory = info.absolutePath();
        name = info.fileName();
    }
}

} // namespace PDFExportDestination
