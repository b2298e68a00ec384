#pragma once

#include <QLoggingCategory>

// The drag-and-drop trace: the category is the bundle identifier followed by ".DragDrop". Lines are
// written at debug level with every value in plain text, so they stay silent unless enabled, e.g.
// QT_LOGGING_RULES="com.veltrane.quillmark.DragDrop.debug=true". Created on first use; any thread.
const QLoggingCategory& dragDropLogger();
