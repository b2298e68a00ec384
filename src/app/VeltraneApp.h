#pragma once

#include <sys/resource.h>

// The program's entry: one main window over the workbench, started by main().
namespace VeltraneApp {

// Raises the soft limit of open descriptors to the hard limit: the document caches alone can hold
// more than the usual 1024 open files. Returns the soft limit in force afterwards.
rlim_t raiseOpenFileLimit();

// Runs the program and returns its exit code. A second start hands over to the running instance
// (which shows its window) and returns 0 at once.
int main(int argc, char* argv[]);

} // namespace VeltraneApp
