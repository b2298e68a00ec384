#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class WorkbenchElidedLabel;
class WorkbenchSpinner;

// The small pieces every tab page shares: the header band, its buttons, the progress strip and
// the support link. They hold no state of their own: owners pass texts, flags and actions in and
// pass them again when they change. Lengths are points (logical pixels). Main thread only.

namespace WorkbenchLayout {
// The accent of the header and its buttons (the theme accent of `palette`).
QColor headerAccent(const QPalette& palette);

// A 1-point hairline across a column, in the palette's mid colour, child of `parent`.
QFrame* divider(QWidget* parent);

// Lays `page` out as a tab page: `header` on top, a hairline, then `body` taking the rest, all edge
// to edge; the page paints its own background. `page` must have no layout yet.
void page(QWidget* page, QWidget* header, QWidget* body);

// An empty row for a header's actions (no margins, 10 between its widgets); add them to `layout`.
QWidget* headerActions(QHBoxLayout*& layout);
} // namespace WorkbenchLayout

// The band at the top of each tab page: icon tile (44 × 44), title, a subtitle or status line,
// and the tab's actions; 83 high, 25 of padding left and right, 13 between its parts.
class WorkbenchHeader : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString title;
        QString subtitle;                 // may be empty
        QString icon;                     // symbol name of the tile
        bool actionsFollowTitle = false;  // false: actions at the trailing edge
        std::optional<double> titleWidth; // fixed width of the title block
    };

    // Takes over `actions` (may be null).
    explicit WorkbenchHeader(Fields fields, QWidget* actions = nullptr, QWidget* parent = nullptr);

    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }
    void setSubtitle(const QString& subtitle);

    // Shown over the subtitle line, which keeps its space; the header's height never changes. The
    // header takes over `status`; null removes (and deletes) the current one.
    void setStatus(QWidget* status);
    QWidget* status() const { return status_; }

    QWidget* actions() const { return actions_; }

    // Inspection (tests).
    QWidget* iconTile() const { return tile_; }
    QWidget* titleBlock() const { return titleBlock_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* subtitleLine() const { return subtitleLine_; }
    QLabel* subtitleLabel() const { return subtitleLabel_; }

    static constexpr int fixedHeight = 83;
    static constexpr int sidePadding = 25;
    static constexpr int spacing = 13;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshColors();

    Fields fields_;
    QHBoxLayout* row_ = nullptr;
    QWidget* tile_ = nullptr;
    QWidget* titleBlock_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QWidget* subtitleLine_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QWidget* status_ = nullptr;
    QWidget* actions_ = nullptr;
};

// A header action: a capsule button with a symbol before its one-line title; prominent buttons
// are filled with the accent. A title that does not fit shrinks down to 0.8 of its size and is
// then elided. The tooltip is `help`, else the title. `clicked()` runs the action.
class WorkbenchHeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    WorkbenchHeaderButton(const QString& title, const QString& icon, bool prominent,
                          std::optional<QString> help = std::nullopt, QWidget* parent = nullptr);

    // Use this rather than setText: the tooltip and accessible name follow the title.
    void setTitle(const QString& title);
    void setProminent(bool prominent);
    bool isProminent() const { return prominent_; }
    void setSymbol(const QString& icon);
    void setHelp(std::optional<QString> help);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The scale at which the title is drawn in the current width (0.8 to 1) and whether it is
    // elided even at 0.8.
    double titleScale() const;
    bool isTitleElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTooltip();
    double contentWidth(double scale) const;

    QString icon_;
    bool prominent_ = false;
    std::optional<QString> help_;
};

// The header button that empties a tab's file list: "清空列表", symbol "trash", not prominent,
// tooltip "清空列表". It asks for no confirmation itself.
class ClearFileListButton : public WorkbenchHeaderButton {
    Q_OBJECT
public:
    explicit ClearFileListButton(QWidget* parent = nullptr);
};

// The strip a tab shows while a long operation runs: a spinner, the status phrase (13 pt medium)
// and, only with a cancel action, a divider and a plain "取消" button in the accent colour.
class WorkbenchProgress : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchProgress(const QString& title, std::function<void()> onCancel = {},
                               QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setOnCancel(std::function<void()> onCancel);

    // Inspection (tests): null without a cancel action.
    QAbstractButton* cancelButton() const { return cancel_; }
    QWidget* divider() const { return divider_; }
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_ = nullptr;
    QWidget* divider_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    std::function<void()> onCancel_;
};

// "技术支持" with the globe symbol, at the foot of every file list: opens the support page in the
// default browser. Tooltip "在默认浏览器打开技术支持页面".
class WorkbenchSupportLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit WorkbenchSupportLink(QWidget* parent = nullptr);

    // The address opener, answering whether a browser took the address; the default hands it to
    // QDesktopServices. Tests replace it. When nothing opens the page, a short message says so.
    static void setOpener(std::function<bool(const QUrl&)> opener);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
