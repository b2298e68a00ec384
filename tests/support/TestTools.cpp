/*
 * Finds an outside program on PATH, runs it to its end and hands back its exit code with both
 * output streams kept apart.
 */
#include "TestTools.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace TestTools {

ToolRun tool(const QString& name, const QStringList& arguments, int timeoutMilliseconds)
{
    ToolRun run;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        ADD_FAILURE() << name.toStdString() << " is not installed";
        return run;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMilliseconds)) {
        // The second wait collects the killed process before the QProcess object goes out of
        // scope.
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << name.toStdString() << " did not finish";
        return run;
    }
    // exitCode() means nothing after a crash, so a crash is mapped to -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace TestTools
