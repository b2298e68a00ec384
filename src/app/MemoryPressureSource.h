#pragma once

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QSocketNotifier;

// Tells the application when the system runs short of memory, from Linux pressure stall
// information. It first asks the kernel for a trigger on the pressure file (a stall of 150 ms
// within 2 s), watched by a socket notifier; where the kernel refuses (unprivileged processes on
// older kernels) or the file cannot be opened for writing, it reads "some avg10" every
// pollInterval instead. Where the file is absent it stays silent. Main thread only.
class MemoryPressureSource : public QObject {
    Q_OBJECT
public:
    enum class Level { warning, critical };
    Q_ENUM(Level)
    enum class Mode { inactive, trigger, polling, unavailable };

    static constexpr int pollIntervalMilliseconds = 5000;
    // Polled averages (percent of time stalled over 10 s) at or above these raise an event.
    static constexpr double warningAverage = 10.0;
    static constexpr double criticalAverage = 40.0;
    // A polled event is repeated at most this often while the pressure stays high.
    static constexpr int repeatMilliseconds = 30000;

    // `askForTrigger` false goes straight to polling (tests, whose files are no kernel files).
    explicit MemoryPressureSource(QString pressureFile = QStringLiteral("/proc/pressure/memory"),
                                  bool askForTrigger = true, QObject* parent = nullptr);
    ~MemoryPressureSource() override;

    // Starts watching; events arrive as pressure() from then on. Calling it again does nothing.
    void activate();
    Mode mode() const { return mode_; }

    // Delivers an event as if the system had raised it (tests).
    void inject(Level level) { emit pressure(level); }
    // One reading of the pressure file, as the poll timer does it.
    void poll();

    // The "avg10" value of the "some" line of a pressure file's text; nothing when the text has no
    // such line or the value is not a plain decimal number.
    static std::optional<double> someAverage10(QByteArrayView text);
    // The level a polled average means; nothing below the warning threshold.
    static std::optional<Level> levelForAverage(double average);

signals:
    void pressure(Level level);

private:
    bool startTrigger();

    QString pressureFile_;
    bool askForTrigger_;
    Mode mode_ = Mode::inactive;
    int triggerFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer pollTimer_;
    QElapsedTimer sinceLastEvent_;
};
