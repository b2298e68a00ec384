#include "watermark/tab/PDFWatermarkPageState.h"

PDFWatermarkPageState::PDFWatermarkPageState(QObject* parent) : WorkbenchFileActivity(parent) {}

PDFWatermarkPageState::~PDFWatermarkPageState() = default;

template <typename T>
void PDFWatermarkPageState::assign(T& field, T value, void (PDFWatermarkPageState::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void PDFWatermarkPageState::setSelection(std::optional<QUuid> value)
{
    if (value == selection_)
        return;
    selection_ = value;
    emit selectionChanged();
    emit changed();
    setPageIndex(0);
    setSavedName(std::nullopt);
}

void PDFWatermarkPageState::setPageIndex(int value) { assign(pageIndex_, value, &PDFWatermarkPageState::pageIndexChanged); }
void PDFWatermarkPageState::setEnlarged(bool value) { assign(enlarged_, value, &PDFWatermarkPageState::enlargedChanged); }
void PDFWatermarkPageState::setSavedName(std::optional<QString> value)
{
    assign(savedName_, std::move(value), &PDFWatermarkPageState::savedNameChanged);
}
void PDFWatermarkPageState::setGeneration(QUuid value) { assign(generation_, value, &PDFWatermarkPageState::generationChanged); }

void PDFWatermarkPageState::setEditor(std::shared_ptr<WatermarkPresetEditor> value)
{
    editor_ = std::move(value);
    emit editorChanged();
    emit changed();
}

void PDFWatermarkPageState::setDraftWatermark(std::optional<PDFWatermark::Settings> value)
{
    assign(draftWatermark_, std::move(value), &PDFWatermarkPageState::draftWatermarkChanged);
}
void PDFWatermarkPageState::setDraftNumberSettings(std::optional<PDFPageNumbering::Settings> value)
{
    assign(draftNumberSettings_, std::move(value), &PDFWatermarkPageState::draftNumberSettingsChanged);
}

void PDFWatermarkPageState::invalidateSavedName() { setSavedName(std::nullopt); }

void PDFWatermarkPageState::resetForWindowClose()
{
    setError(std::nullopt);
    setEditor(nullptr);
    setDraftWatermark(std::nullopt);
    setDraftNumberSettings(std::nullopt);
    stopWork();
    setGeneration(QUuid::createUuid());
    setSelection(std::nullopt);
    setPageIndex(0);
    setEnlarged(false);
    setSavedName(std::nullopt);
}
