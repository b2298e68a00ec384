#pragma once

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

// Holds no state of its own: the owner passes texts and actions in and passes them again when they
// change. Lengths are points (logical pixels). Main thread only.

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
