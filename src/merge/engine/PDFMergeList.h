#pragma once

#include "merge/engine/PDFMergeOrder.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

// The merge tab's source list: the sources in output order, the selected one, the output page the
// preview shows, the merge order, the uniform page-size option and the name of the last export.
//
// Rules every operation keeps: the preview follows the selection (selecting, changing the order or
// moving a source puts it on the selected source's first output page); after a removal the
// preview index is at most max(total − 1, 0); every change of the output forgets the saved name.
//
// Each property has its own change signal, emitted only when the stored value really changes;
// the reactions of a write (forgetting the saved name, jumping the preview) run on every write.
// Operations that change `inputs` always emit inputsChanged. Main thread only.
class PDFMergeList : public QObject {
    Q_OBJECT
public:
    struct AppendOutcome {
        int added = 0;
        QStringList failures; // the messages of the failed items, in order
    };

    using QObject::QObject;

    const QList<PDFInput>& inputs() const { return inputs_; }
    const std::optional<QUuid>& selection() const { return selection_; }
    int pageIndex() const { return pageIndex_; }
    const std::optional<QString>& savedName() const { return savedName_; }
    bool uniformPageSize() const { return uniformPageSize_; }
    PDFMerge::Mode mergeMode() const { return mergeMode_; }

    // Pages of the merged output: the sum of the sources' page counts.
    int total() const;
    // At least two different page counts occur among the sources.
    bool unequal() const;
    // The sources' page counts in list order.
    std::vector<int> pageCounts() const;

    // Stores the id; an id of a source then jumps the preview to that source's first page, on
    // every write. Writing nothing leaves the preview alone.
    void setSelection(std::optional<QUuid> id);
    void setPageIndex(int index);
    void setSavedName(std::optional<QString> name);
    // Both forget the saved name on every write; a new mode also re-jumps to the selection.
    void setUniformPageSize(bool uniform);
    void setMergeMode(PDFMerge::Mode mode);

    // Appends the inputs of `results` in order; a failure adds its message instead. When anything
    // was added the saved name is forgotten and, without a selection, the first source is selected.
    AppendOutcome append(const QList<PDFInput::Result>& results);
    // Removes the source with `id`. A removed selection passes to the source now at its index (or
    // the new last one); a selection after the removed source re-jumps the preview.
    void remove(const QUuid& id);
    // Moves the source with `id` to `destination` (an index in the list after taking it out) and
    // selects it. False, with nothing changed, when the index is outside the list, the id unknown or
    // the source already there.
    bool move(const QUuid& id, int destination);
    // Empties the list; the merge order and the page-size option stay.
    void clear();
    // Gives the source with `id` the page-number mode and selects it; an unknown id changes nothing.
    void setNumbering(PDFPageNumbering::Mode mode, const QUuid& id);
    void selectInput(const QUuid& id) { setSelection(id); }

signals:
    void inputsChanged();
    void selectionChanged();
    void pageIndexChanged();
    void savedNameChanged();
    void uniformPageSizeChanged();
    void mergeModeChanged();

private:
    qsizetype indexOf(const QUuid& id) const;
    void jumpToPreview(const QUuid& id);
    void clampPreview();

    QList<PDFInput> inputs_;
    std::optional<QUuid> selection_;
    int pageIndex_ = 0;
    std::optional<QString> savedName_;
    bool uniformPageSize_ = true;
    PDFMerge::Mode mergeMode_ = PDFMerge::Mode::interleave;
};
