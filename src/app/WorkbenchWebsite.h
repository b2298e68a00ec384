#pragma once

// The addresses belong to the UI kit (its support link opens them too); the Help menu reads them.
#include "ui/WorkbenchWebsite.h"
