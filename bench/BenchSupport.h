#pragma once

// Shared by the benchmark programs: the offscreen start, timing, peak memory, peer tools' runs,
// the message of a failure, and pinning a file to a working copy without a password prompt.

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PickedFile.h"
#include "platform/Error.h"
#include "platform/async/Await.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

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

// What a peer tool cost in this run: its wall time and its own peak resident memory.
struct PeerRun {
    bool ran = false; // started and exited with status 0
    double seconds = 0;
    double peakRssMegabytes = 0;
};

// Runs `program` with `arguments` (found on PATH, output discarded) and waits for it.
inline PeerRun runPeer(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    PeerRun run;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    run.seconds = secondsSince(start);
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakRssMegabytes = usage.ru_maxrss / 1024.0;
    return run;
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
