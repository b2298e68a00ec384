#pragma once

#include "ui/WorkbenchHeaderButton.h"

// The header button that empties a tab's file list: "清空列表", symbol "trash", not prominent,
// tooltip "清空列表". It asks for no confirmation itself.
class ClearFileListButton : public WorkbenchHeaderButton {
    Q_OBJECT
public:
    explicit ClearFileListButton(QWidget* parent = nullptr);
};
