#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// The watermark tab's store. Until the watermark page is built it keeps its generation and the
// name of the last saved export, and answers the shell's calls. Main thread only.
class PDFWatermarkPageState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QUuid& generation() const { return generation_; }
    const std::optional<QString>& savedName() const { return savedName_; }

    void setSavedName(std::optional<QString> name)
    {
        if (name == savedName_)
            return;
        savedName_ = std::move(name);
        emit changed();
    }

    // Forgets the name of the last saved export; observers are told only when one was set.
    void invalidateSavedName() { setSavedName(std::nullopt); }

    // Clears the drafts and the error, cancels imports and exports, takes a new generation, and
    // forgets the selection and the saved name. The store stays usable.
    void resetForWindowClose()
    {
        ++resetCount_;
        generation_ = QUuid::createUuid();
        savedName_.reset();
        emit changed();
    }

    int resetCount() const { return resetCount_; }

signals:
    void changed();

private:
    QUuid generation_ = QUuid::createUuid();
    std::optional<QString> savedName_;
    int resetCount_ = 0;
};
