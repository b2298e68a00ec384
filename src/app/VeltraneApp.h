#pragma once

#include <sys/resource.h>

#include <memory>

class AppDelegate;
class QTranslator;

// The program's entry: one main window over the workbench, started by main().
namespace VeltraneApp {

// Raises the soft limit of open descriptors to the hard limit: the document caches alone can hold
// more than the usual 1024 open files. Returns the soft limit in force afterwards.
rlim_t raiseOpenFileLimit();

// Installs Qt's own Chinese texts ("qtbase_zh_CN" from Qt's translations folder), so that the
// standard open and save panels, button boxes, the overwrite question and the context menus of text
// fields speak the interface's language whatever the system locale. Returns the installed
// translator (owned by the application), or null when the file is missing; then Qt's English stays.
QTranslator* installQtTranslations();

// The program's identity (organisation, name, version, desktop file), Qt's Chinese texts and the
// first-run defaults, once the application object exists and before the first window.
void configureApplication();

// Makes the delegate and asks it to finish launching in the next loop turn (menus, memory
// pressure, launch clean-up, the window). The caller keeps it for the life of the loop.
std::unique_ptr<AppDelegate> launch();

// Runs the program and returns its exit code. A second start hands over to the running instance
// (which shows its window) and returns 0 at once.
int main(int argc, char* argv[]);

} // namespace VeltraneApp
