#pragma once

// Shared by the benchmark programs: the offscreen start, timing, peak memory, peer tools' runs,
// the message of a failure, and pinning a file to a working copy without a password prompt.

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PickedFile.h"
#include "platform/Error.h"
#include "platform/ProcessMemory.h"
#include "platform/async/Await.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace Bench {

// Memory is measured under the application's allocator settings, made before main() runs.
inline const bool allocatorConfigured = (ProcessMemory::configure(), true);

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's peak resident memory so far.
inline double peakRssMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Resets the kernel's high-water mark of this process's resident memory (where the kernel allows
// it), so that peakSinceReset() covers only what follows.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The peak resident memory since the last resetPeak(), in megabytes; the peak since the start
// where the kernel gives no high-water mark.
inline double peakSinceReset()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                bool ok = false;
                const double kilobytes = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
                if (ok)
                    return kilobytes / 1024.0;
            }
        }
    }
    return peakRssMegabytes();
}

// A peer tool's run: its wall time (process start included) and its own peak resident memory.
struct PeerRun {
    double seconds = 0;
    double peakRssMb = 0;
};

// Runs `program` with `arguments` (output discarded) under GNU time, whose wait4 gives the peer's
// own peak resident memory: a child spawned from here would count this process's own high-water
// mark in its rusage, as it carries this process's memory until its exec. Nullopt when it cannot
// start or exits with a code outside `okCodes`.
inline std::optional<PeerRun> runPeer(const QString& program, const QStringList& arguments,
                                      std::initializer_list<int> okCodes = {0})
{
    char report[] = "/tmp/bench-peer-XXXXXX";
    const int reportFd = mkstemp(report);
    if (reportFd < 0)
        return std::nullopt;
    close(reportFd);
    std::vector<std::string> strings{"/usr/bin/time", "-f", "%M", "-o", report, program.toStdString()};
    for (const QString& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& string : strings)
        argv.push_back(string.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (spawned == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = secondsSince(start);
    double kilobytes = 0;
    if (FILE* file = std::fopen(report, "r")) {
        char line[256];
        // The last line is the figure; a failing command's status line comes before it.
        while (std::fgets(line, sizeof line, file))
            kilobytes = std::atof(line);
        std::fclose(file);
    }
    unlink(report);
    if (spawned != 0 || !WIFEXITED(status) ||
        std::find(okCodes.begin(), okCodes.end(), WEXITSTATUS(status)) == okCodes.end() || kilobytes <= 0)
        return std::nullopt;
    return PeerRun{seconds, kilobytes / 1024.0};
}

// " NAME_seconds=S NAME_peak_rss_mb=M" of a peer's run, or both "none" when it did not run.
inline QString peerFields(const QString& name, const std::optional<PeerRun>& run)
{
    if (!run)
        return QStringLiteral(" %1_seconds=none %1_peak_rss_mb=none").arg(name);
    return QStringLiteral(" %1_seconds=%2 %1_peak_rss_mb=%3").arg(name).arg(run->seconds, 0, 'f', 3).arg(run->peakRssMb, 0, 'f', 1);
}

// " ratio_vs_NAME=R", our seconds over the peer's; empty when the peer did not run.
inline QString ratioField(const QString& name, double seconds, const std::optional<PeerRun>& run)
{
    return run && run->seconds > 0 ? QStringLiteral(" ratio_vs_%1=%2").arg(name).arg(seconds / run->seconds, 0, 'f', 3)
                                   : QString();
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
