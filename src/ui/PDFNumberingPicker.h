#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchFileCard.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class WorkbenchSegmentedPicker;

// The per-file numbering choice on a file card: "不添加", "自动缩放", "直接叠加" under the heading
// "添加页码". Of three layouts the first whose natural width fits is shown: heading and segments on
// one line; heading above the segments; heading above a compact strip whose titles wrap onto two
// lines. Disabled while busy (the compact strip then at 0.55 opacity). Main thread only.
class PDFNumberingPicker : public QWidget {
    Q_OBJECT
public:
    enum class Arrangement { oneLine, twoLines, compact };

    PDFNumberingPicker(const QString& fileName, WorkbenchBinding<PDFPageNumbering::Mode> mode,
                       QWidget* parent = nullptr);

    // Shows the owner's current value (after it changed elsewhere).
    void refresh();
    void setBusy(bool busy);

    static QString title(PDFPageNumbering::Mode mode);

    // A file list's row: `existing` given `fields` and its picker refreshed when it is such a card,
    // else a new card with a picker on `mode` as its footer; named for assistive technology by the
    // file's name and information either way.
    static WorkbenchFileCard* fileCard(const WorkbenchFileCard::Fields& fields, QWidget* existing,
                                       WorkbenchBinding<PDFPageNumbering::Mode> mode, bool busy);

    // A row's mode: the `numbering` of the item with `id` among `items()` (off once it is gone),
    // chosen through `choose`. `items()` gives a list of values with a QUuid `id`.
    template <class ItemsGetter>
    static WorkbenchBinding<PDFPageNumbering::Mode> itemMode(const QUuid& id, ItemsGetter items,
                                                             std::function<void(const PDFPageNumbering::Mode&)> choose)
    {
        return {[id, items = std::move(items)] {
                    for (const auto& item : items())
                        if (item.id == id)
                            return item.numbering;
                    return PDFPageNumbering::Mode::off;
                },
                std::move(choose)};
    }

    Arrangement arrangement() const { return arrangement_; }
    // Inspection (tests): the picker of the line layouts and the buttons of the compact strip.
    WorkbenchSegmentedPicker* segments() const { return oneLineSegments_; }
    const std::vector<QAbstractButton*>& compactButtons() const { return compactButtons_; }
    QWidget* compactStrip() const { return compact_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Arrangement fitting(int width) const;
    QWidget* shown() const;
    void arrange();
    void pick(PDFPageNumbering::Mode mode);

    QString fileName_;
    WorkbenchBinding<PDFPageNumbering::Mode> mode_;
    bool busy_ = false;
    Arrangement arrangement_ = Arrangement::oneLine;
    QWidget* oneLine_ = nullptr;
    QWidget* twoLines_ = nullptr;
    QWidget* compactLines_ = nullptr;
    WorkbenchSegmentedPicker* oneLineSegments_ = nullptr;
    WorkbenchSegmentedPicker* twoLineSegments_ = nullptr;
    QWidget* compact_ = nullptr;
    std::vector<QAbstractButton*> compactButtons_;
    std::vector<QLabel*> headings_;
};
