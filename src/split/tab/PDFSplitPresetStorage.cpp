/*
 * Keeps the preset list as one value in the user defaults; read() remembers bytes it cannot
 * decode, and the next write() sets them aside before storing the new list.
 */
#include "split/tab/PDFSplitPresetStorage.h"

#include "split/engine/PDFSplitPresetCoding.h"
#include "ui/WorkbenchDefaults.h"

#include <QVariant>

QString PDFSplitPresetStorage::backupKey()
{
    return QString::fromLatin1(PDFSplit::presetsKey) + QStringLiteral(".unreadable-backup");
}

QList<PDFSplit::Preset> PDFSplitPresetStorage::read()
{
    const QString key = QString::fromLatin1(PDFSplit::presetsKey);
    const QVariant stored = defaults_.value(key);
    if (!stored.isValid()) {
        unreadable_.reset();
        return {};
    }
    // A value held as text is accepted as well, through its UTF-8 bytes.
    const QByteArray bytes = stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
    if (auto presets = PDFSplit::decodePresets(bytes)) {
        unreadable_.reset();
        return *presets;
    }
    unreadable_ = bytes;
    return {};
}

std::optional<QString> PDFSplitPresetStorage::write(const QList<PDFSplit::Preset>& presets)
{
    QByteArray bytes;
    // Encoding comes first, so a failure returns before either key is touched and the remembered
    // bytes stay for a later write.
    try {
        bytes = PDFSplit::encodePresets(presets);
    } catch (const PDFSplit::PresetEncodingError& error) {
        return error.message();
    }
    if (unreadable_ && !unreadable_->isEmpty() && !defaults_.contains(backupKey()))
        defaults_.setValue(backupKey(), *unreadable_);
    unreadable_.reset();
    defaults_.setValue(QString::fromLatin1(PDFSplit::presetsKey), bytes);
    return std::nullopt;
}
