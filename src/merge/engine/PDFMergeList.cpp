/*
 * Holds the ordered merge sources together with the selection, the previewed output page and the
 * options, and signals their changes. Edits change the list first and announce it, then bring
 * selection and preview into line, since page positions follow from the new order and counts.
 * Edits to the sources or options also drop the saved name.
 */
#include "merge/engine/PDFMergeList.h"

#include "merge/engine/PDFMergeFailure.h"

#include <algorithm>
#include <climits>

int PDFMergeList::total() const
{
    long long sum = 0;
    for (const PDFInput& input : inputs_)
        sum += input.pageCount;
    // Summed in 64 bits and then clamped: two sources of 1,500,000,000 pages each give
    // 2,147,483,647 instead of overflowing.
    return int(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

bool PDFMergeList::unequal() const
{
    // Comparing with the first source is enough to find a difference; an empty list counts as
    // equal.
    for (const PDFInput& input : inputs_) {
        if (input.pageCount != inputs_.first().pageCount)
            return true;
    }
    return false;
}

std::vector<int> PDFMergeList::pageCounts() const
{
    std::vector<int> counts;
    counts.reserve(std::size_t(inputs_.size()));
    for (const PDFInput& input : inputs_)
        counts.push_back(input.pageCount);
    return counts;
}

void PDFMergeList::setSelection(std::optional<QUuid> id)
{
    if (id != selection_) {
        selection_ = id;
        emit selectionChanged();
    }
    // Also runs when the selection is unchanged, so choosing the same source again returns the
    // preview to its first page. Clearing the selection leaves the page index alone.
    if (id)
        jumpToPreview(*id);
}

void PDFMergeList::setPageIndex(int index)
{
    if (index == pageIndex_)
        return;
    pageIndex_ = index;
    emit pageIndexChanged();
}

void PDFMergeList::setSavedName(std::optional<QString> name)
{
    if (name == savedName_)
        return;
    savedName_ = std::move(name);
    emit savedNameChanged();
}

void PDFMergeList::setUniformPageSize(bool uniform)
{
    if (uniform != uniformPageSize_) {
        uniformPageSize_ = uniform;
        emit uniformPageSizeChanged();
    }
    setSavedName(std::nullopt);
}

void PDFMergeList::setMergeMode(PDFMerge::Mode mode)
{
    if (mode != mergeMode_) {
        mergeMode_ = mode;
        emit mergeModeChanged();
    }
    setSavedName(std::nullopt);
    // A source's first output page depends on the mode, so the preview has to be looked up again.
    if (selection_)
        jumpToPreview(*selection_);
}

PDFMergeList::AppendOutcome PDFMergeList::append(const QList<PDFInput::Result>& results)
{
    AppendOutcome outcome;
    const qsizetype before = inputs_.size();
    for (const PDFInput::Result& result : results) {
        // A failed result does not stop the rest: its message is collected and the later sources
        // are still added.
        if (result.succeeded())
            inputs_.append(*result.value());
        else
            outcome.failures.append(PDFMerge::messageOf(result.error()));
    }
    outcome.added = int(inputs_.size() - before);
    if (outcome.added > 0) {
        emit inputsChanged();
        setSavedName(std::nullopt);
        if (!selection_)
            setSelection(inputs_.first().id);
    }
    return outcome;
}

void PDFMergeList::remove(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    // Taken before the removal, because it is compared with index, which is also a position in the
    // old list.
    const qsizetype selected = selection_ ? indexOf(*selection_) : -1;
    inputs_.removeAt(index);
    emit inputsChanged();
    if (selected == index) {
        // The source that moved into the gap is selected, or the new last one: removing index 2 of
        // three leaves two, and min(2, 1) selects index 1.
        if (inputs_.isEmpty())
            setSelection(std::nullopt);
        else
            setSelection(inputs_.at(std::min(index, inputs_.size() - 1)).id);
    } else if (selected > index) {
        // The selection itself stays, but its pages may now start elsewhere in the output.
        jumpToPreview(*selection_);
    }
    setSavedName(std::nullopt);
    clampPreview();
}

bool PDFMergeList::move(const QUuid& id, int destination)
{
    if (destination < 0 || destination >= inputs_.size())
        return false;
    const qsizetype index = indexOf(id);
    if (index < 0 || index == destination)
        return false;
    PDFInput moved = inputs_.takeAt(index);
    // The destination is the final position, counted with the source already taken out: moving A
    // to 2 in A, B, C gives B, C, A.
    inputs_.insert(destination, std::move(moved));
    emit inputsChanged();
    setSavedName(std::nullopt);
    selectInput(id);
    return true;
}

void PDFMergeList::clear()
{
    inputs_.clear();
    emit inputsChanged();
    setSelection(std::nullopt);
    // Needed separately, as clearing the selection does not move the preview.
    setPageIndex(0);
    setSavedName(std::nullopt);
}

void PDFMergeList::setNumbering(PDFPageNumbering::Mode mode, const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    inputs_[index].numbering = mode;
    emit inputsChanged();
    setSavedName(std::nullopt);
    selectInput(id);
}

qsizetype PDFMergeList::indexOf(const QUuid& id) const
{
    for (qsizetype i = 0; i < inputs_.size(); ++i) {
        if (inputs_.at(i).id == id)
            return i;
    }
    return -1;
}

void PDFMergeList::jumpToPreview(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const std::optional<int> first = PDFMerge::firstPreviewIndex(int(index), pageCounts(), mergeMode_);
    if (first)
        setPageIndex(*first);
}

void PDFMergeList::clampPreview()
{
    // With 6 pages left, index 9 becomes 5; the inner max keeps an empty list at 0 instead of -1.
    setPageIndex(std::min(pageIndex_, std::max(total() - 1, 0)));
}
