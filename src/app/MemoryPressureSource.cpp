/*
 * Turns a pressure file's stall figures into pressure() signals along one of two paths. activate()
 * picks the path once: with a kernel trigger armed, a socket notifier emits warnings and the timer
 * stays idle; otherwise the timer runs poll(), which parses an average, grades it and limits how
 * often it emits. The destructor releases what the trigger path opened.
 */
#include "app/MemoryPressureSource.h"

#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <charconv>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

MemoryPressureSource::MemoryPressureSource(QString pressureFile, bool askForTrigger, QObject* parent)
    : QObject(parent), pressureFile_(std::move(pressureFile)), askForTrigger_(askForTrigger)
{
    pollTimer_.setInterval(pollIntervalMilliseconds);
    connect(&pollTimer_, &QTimer::timeout, this, &MemoryPressureSource::poll);
}

MemoryPressureSource::~MemoryPressureSource()
{
    // The notifier has no parent and watches the descriptor, so it goes before the descriptor is
    // closed.
    delete notifier_;
    if (triggerFd_ >= 0)
        ::close(triggerFd_);
}

void MemoryPressureSource::activate()
{
    if (mode_ != Mode::inactive)
        return;
    if (askForTrigger_ && startTrigger()) {
        mode_ = Mode::trigger;
        return;
    }
    if (!QFile::exists(pressureFile_)) {
        mode_ = Mode::unavailable;
        return;
    }
    mode_ = Mode::polling;
    pollTimer_.start();
}

bool MemoryPressureSource::startTrigger()
{
    const QByteArray path = QFile::encodeName(pressureFile_);
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    static constexpr char trigger[] = "some 150000 2000000";
    // The kernel wants the terminating NUL as part of the write.
    if (::write(fd, trigger, sizeof trigger) != static_cast<ssize_t>(sizeof trigger)) {
        ::close(fd);
        return false;
    }
    triggerFd_ = fd;
    // A kernel trigger reports through priority poll events, which Qt delivers as Exception; the
    // descriptor stays open because closing it ends the trigger.
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Exception);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { emit pressure(Level::warning); });
    return true;
}

void MemoryPressureSource::poll()
{
    QFile file(pressureFile_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto average = someAverage10(file.read(4096));
    if (!average)
        return;
    const auto level = levelForAverage(*average);
    if (!level)
        return;
    // The clock is invalid until the first event, which therefore goes out at once; suppressed
    // readings do not restart it, so they never lengthen the wait.
    if (sinceLastEvent_.isValid() && sinceLastEvent_.elapsed() < repeatMilliseconds)
        return;
    sinceLastEvent_.start();
    emit pressure(*level);
}

std::optional<double> MemoryPressureSource::someAverage10(QByteArrayView text)
{
    // The space after the number ensures it was read whole: "some avg10=12.34 avg60=0.50" yields
    // 12.34.
    static const QRegularExpression line(QStringLiteral("^some avg10=([0-9]+(?:\\.[0-9]+)?) "),
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(text.data(), text.size()));
    if (!match.hasMatch())
        return std::nullopt;
    const QByteArray digits = match.captured(1).toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    if (error != std::errc() || end != digits.constData() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<MemoryPressureSource::Level> MemoryPressureSource::levelForAverage(double average)
{
    // Tested first because 45 passes both thresholds; 40 is critical, 39.9 a warning, 9.9 nothing.
    if (average >= criticalAverage)
        return Level::critical;
    if (average >= warningAverage)
        return Level::warning;
    return std::nullopt;
}
