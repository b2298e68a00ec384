#pragma once

#include <QWidget>

class WorkbenchSupportLink;

// The bar at the foot of every file list: a divider, then one 47-pt row padded 16 left and right
// with the "技术支持" link on the left and the tab's settings control (as a rule the "页码"
// button) on the right. Main thread only.
class PDFNumberSettingsFooter : public QWidget {
    Q_OBJECT
public:
    // Takes over `settings` (may be null).
    explicit PDFNumberSettingsFooter(QWidget* settings, QWidget* parent = nullptr);

    QWidget* settings() const { return settings_; }
    WorkbenchSupportLink* supportLink() const { return link_; }

    static constexpr int rowHeight = 47;

private:
    QWidget* settings_ = nullptr;
    WorkbenchSupportLink* link_ = nullptr;
};
