#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLabel;
class QStatusBar;

// Posts accessibility announcements: completion texts and the like that are not otherwise shown.
// One process-wide instance; the main window attaches its status line, where each text shows for
// about four seconds on a live label that raises an accessibility event. Texts are recorded in
// order so that tests can read what was announced. Main thread only.
class Announcer : public QObject {
    Q_OBJECT
public:
    static constexpr int displayMilliseconds = 4000;

    static Announcer& shared();

    // Shows `text` in the attached status line (if any) and raises the accessibility event.
    void announce(const QString& text);

    // The status line texts go to; the previous one is let go.
    void attach(QStatusBar* statusBar);

    const QStringList& announced() const { return announced_; }
    void clearHistory() { announced_.clear(); }

signals:
    void announcedText(const QString& text);

private:
    Announcer() = default;

    QPointer<QStatusBar> statusBar_;
    QPointer<QLabel> liveLabel_;
    QStringList announced_;
};
