#pragma once

class QWidget;

// Closes a tab's preview pane with a divider line: a column of `view` over a one-point separator
// in the divider colour. Returns the new container (which takes over `view`); the pane's backdrop
// is left to the caller. GUI thread only.
QWidget* workbenchPreviewBoundary(QWidget* view);
