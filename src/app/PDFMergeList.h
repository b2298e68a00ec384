#pragma once

#include "labels/engine/LabelCSVSession.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The merge tab's list of inputs. Until the merge page is built it holds only what the shell
// touches: the name of the last saved export and the CSV tokens of label-batch inputs. Main thread
// only.
class PDFMergeList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QString>& savedName() const { return savedName_; }
    // Tells observers only on a real change.
    void setSavedName(std::optional<QString> name)
    {
        if (name == savedName_)
            return;
        savedName_ = std::move(name);
        emit changed();
    }

    // The CSV token of every label-batch input, in list order.
    std::vector<std::shared_ptr<const LabelCSVSession::Revision>> labelRevisions;

signals:
    void changed();

private:
    std::optional<QString> savedName_;
};
