#include "merge/tab/PDFMergePageState.h"

PDFMergePageState::PDFMergePageState(QObject* parent) : WorkbenchFileActivity(parent)
{
    installList(std::make_unique<PDFMergeList>());
}

PDFMergePageState::~PDFMergePageState()
{
    // The tasks only touch the store through a guard; stopping them lets them end quietly.
    cancelTasks();
}

template <typename T>
void PDFMergePageState::assign(T& field, T value, void (PDFMergePageState::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void PDFMergePageState::setEnlargedThumbnails(bool value)
{
    assign(enlargedThumbnails_, value, &PDFMergePageState::enlargedThumbnailsChanged);
}

void PDFMergePageState::installList(std::unique_ptr<PDFMergeList> list)
{
    if (list_)
        disconnect(list_.get(), nullptr, this, nullptr);
    list_ = std::move(list);
    PDFMergeList* current = list_.get();
    for (auto signal : {&PDFMergeList::inputsChanged, &PDFMergeList::selectionChanged, &PDFMergeList::pageIndexChanged,
                        &PDFMergeList::savedNameChanged, &PDFMergeList::uniformPageSizeChanged,
                        &PDFMergeList::mergeModeChanged})
        connect(current, signal, this, &PDFMergePageState::changed);
}

void PDFMergePageState::syncLabelSession(const LabelCSVSession&)
{
    // The label engine marks a replaced or removed association's token; the sources hold the token.
    for (const PDFInput& input : list_->inputs()) {
        if (input.labelRevision && input.labelRevision->invalidated()) {
            if (exportTask())
                exportTask()->cancel();
            list_->setSavedName(std::nullopt);
            return;
        }
    }
}

void PDFMergePageState::resetForWindowClose()
{
    setError(std::nullopt);
    stopWork();
    // A new object even for an empty list: views holding the old one must let it go.
    std::unique_ptr<PDFMergeList> old = std::move(list_);
    installList(std::make_unique<PDFMergeList>());
    emit listChanged();
    emit changed();
    old.reset();
    setEnlargedThumbnails(false);
}
