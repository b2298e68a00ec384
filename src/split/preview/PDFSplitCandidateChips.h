#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

// The row of candidate value chips on the title line of an unmatched or review group: as many chips
// as fit (at most four, in the given order), the other values in a menu "更多 N". Of the six
// arrangements (4, 3, 2, 1, 0 chips with a full menu label, then 0 with the compact label "更多") it
// shows the first whose ideal width fits the width it is given, the last when none fits. Clicking a
// chip or a menu row calls `select` with its value; the owner toggles its choice. Values are plain
// text. Main thread only.
class PDFSplitCandidateChips : public QWidget {
    Q_OBJECT
public:
    using Select = std::function<void(const QString&)>;

    explicit PDFSplitCandidateChips(QWidget* parent = nullptr);

    void setContent(QList<PDFSplit::CandidateGroup> groups, std::optional<QString> selectedValue, Select select);

    // The arrangement shown: chips before the menu and whether the menu label is compact.
    int shownChips() const { return shownChips_; }
    bool compactMenu() const { return compact_; }
    QList<QAbstractButton*> chips() const;
    // The menu button, or null without remaining values.
    QToolButton* menuButton() const;
    // The menu's label text and whether it carries the check mark.
    QString menuLabel() const;
    bool menuChecked() const;
    // Row texts of the menu and which row is checked (−1 for none).
    QStringList menuRows() const;
    int checkedMenuRow() const;

    // The ideal width of arrangement `index` (0…5).
    int arrangementWidth(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    void build(int limit, bool compact);

    QList<PDFSplit::CandidateGroup> groups_;
    std::optional<QString> selected_;
    Select select_;
    int shownChips_ = -1;
    bool compact_ = false;
    QWidget* row_ = nullptr;
};
