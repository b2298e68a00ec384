#pragma once

// Shared by the benchmark programs: the offscreen start, timing, peak memory, the message of a
// failure, and pinning a file to a working copy without a password prompt.

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PickedFile.h"
#include "platform/Error.h"
#include "platform/async/Await.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <sys/resource.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's peak resident memory so far.
inline double peakRssMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A benchmark draws nothing on screen unless a platform is asked for; call before the application.
inline void preferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The program's arguments as KEY VALUE pairs in their order; nullopt when the last key has no value.
inline std::optional<QList<std::pair<QString, QString>>> optionPairs()
{
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() % 2 != 0)
        return std::nullopt;
    QList<std::pair<QString, QString>> pairs;
    for (qsizetype i = 0; i < arguments.size(); i += 2)
        pairs.append({arguments[i], arguments[i + 1]});
    return pairs;
}

// A bench has nobody to type a password: a protected file ends the preparation.
class NoPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

// Runs the working-copy preparation to its end in a nested event loop.
inline PDFImportSource prepareSource(const QString& path)
{
    NoPasswordPrompt prompt;
    return await(PDFImportSource::prepare(PickedFile(path), prompt, std::stop_token{}));
}

// The user's message of a failure, else what the exception says.
inline QString describe(const std::exception& error)
{
    if (const auto* user = dynamic_cast<const UserError*>(&error))
        return user->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace Bench
