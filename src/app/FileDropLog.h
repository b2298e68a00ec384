#pragma once

#include <QLoggingCategory>

// The drag-and-drop trace: the category is the bundle identifier followed by ".DragDrop". Lines are
// written at info level with every value in plain text. Created on first use; any thread.
const QLoggingCategory& dragDropLogger();
