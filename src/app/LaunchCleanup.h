#pragma once

#include <QString>

class LabelTemplateDiskCache;

// Removes what earlier runs left behind: abandoned unlocked copies and picked-file snapshots in the
// private base folder, and the entries of older template preview cache generations.
namespace LaunchCleanup {

// Runs the three steps in order on the calling thread: unlocked copies, then ".workbench-pdf-"
// snapshots inside `baseFolder`, then `previews`' legacy entries (skipped when null). Each step
// handles its own failures; nothing is reported. Blocking: call it from a worker.
void run(const QString& baseFolder, LabelTemplateDiskCache* previews);

// Starts run() on a utility worker over the private base folder and the shared preview cache, and
// returns at once; nobody waits for it. Main thread.
void start();

} // namespace LaunchCleanup
