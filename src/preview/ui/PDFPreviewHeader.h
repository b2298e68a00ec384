#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class WorkbenchElidedLabel;

// The band at the top of a preview pane: the title, one line of details (details and summary
// joined with " · ", elided, the whole line as tooltip and accessible name) and the caller's
// actions at their ideal width on the trailing side. Title and details are elided to one line. 56 points high: a 42-point row aligned to
// the bottom, 23 points of padding left and right and 7 above and below, a 1-point divider along
// the bottom. Colours follow the palette at every paint. GUI thread only.
class PDFPreviewHeader : public QWidget {
    Q_OBJECT
public:
    // Takes over `actions` (may be null).
    PDFPreviewHeader(const QString& title, const QString& details, std::optional<QString> summary,
                     QWidget* actions = nullptr, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setDetails(const QString& details, std::optional<QString> summary);

    // The joined detail line.
    static QString detailLine(const QString& details, const std::optional<QString>& summary);

    WorkbenchElidedLabel* titleLabel() const { return title_; }
    WorkbenchElidedLabel* detailLabel() const { return detail_; }
    QWidget* actions() const { return actions_; }

    static constexpr int fixedHeight = 56;

protected:
    void paintEvent(QPaintEvent* event) override;

private:

    WorkbenchElidedLabel* title_ = nullptr;
    WorkbenchElidedLabel* detail_ = nullptr;
    QWidget* actions_ = nullptr;
};
