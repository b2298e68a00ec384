#pragma once

#include <QLoggingCategory>

#include "app/FileDropFeedback.h"
#include "app/FileDropRouter.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <vector>

// Drags as the window system delivers them, sent straight through the application's event
// dispatch (QCoreApplication::sendEvent), which forwards enters up to the widgets that accept drops.
namespace filedroptest {

// What a file manager puts on the clipboard for a file drag: the URLs and the paths as text.
inline std::unique_ptr<QMimeData> fileDrag(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    data->setText(paths.join(u'\n'));
    return data;
}

inline std::unique_ptr<QMimeData> textDrag(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

struct Outcome {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

inline Outcome enter(QWidget* to, QPoint pos, const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    QDragEnterEvent event(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
    return {event.isAccepted(), event.dropAction()};
}

inline Outcome move(QWidget* to, QPoint pos, const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    QDragMoveEvent event(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
    return {event.isAccepted(), event.dropAction()};
}

inline Outcome drop(QWidget* to, QPoint pos, const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    QDropEvent event(QPointF(pos), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
    return {event.isAccepted(), event.dropAction()};
}

inline void leave(QWidget* to)
{
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(to, &event);
}

// The window's feedback and delivery jobs.
inline void runPostedJobs()
{
    QCoreApplication::sendPostedEvents();
}

// A route that writes down what reaches it, in order.
struct RecordingRoute {
    bool canAccept = true;
    QStringList events;
    QList<FileDrop::Result> received;

    FileDropRoute route()
    {
        FileDropRoute r;
        r.canAccept = [this] { return canAccept; };
        r.update = [this](FileDropFeedback f) {
            events.append(f == FileDropFeedback::idle       ? QStringLiteral("idle")
                          : f == FileDropFeedback::targeted ? QStringLiteral("targeted")
                                                            : QStringLiteral("rejected"));
        };
        r.receive = [this](const QList<FileDrop::Result>& results) {
            events.append(QStringLiteral("receive %1").arg(results.size()));
            received = results;
        };
        return r;
    }
};

// Captures the lines of one logging category while alive.
class LogCapture {
public:
    explicit LogCapture(QString category) : category_(std::move(category))
    {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        // The trace is a debug category, off unless a rule turns it on.
        QLoggingCategory::setFilterRules(category_ + QStringLiteral(".debug=true"));
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }

    // The lines with the elapsed time masked, which differs from run to run.
    QStringList lines() const
    {
        QStringList masked;
        static const QRegularExpression elapsed(QStringLiteral("elapsedUs=\\d+"));
        for (QString line : lines_)
            masked.append(line.replace(elapsed, QStringLiteral("elapsedUs=#")));
        return masked;
    }
    void clear() { lines_.clear(); }

private:
    static LogCapture*& current()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* self = current();
        if (self && context.category && self->category_ == QLatin1String(context.category))
            self->lines_.append(message);
    }

    QString category_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace filedroptest
