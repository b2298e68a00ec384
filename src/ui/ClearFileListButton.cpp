/*
 * Only supplies fixed arguments to the base button's constructor.
 */
#include "ui/ClearFileListButton.h"

ClearFileListButton::ClearFileListButton(QWidget* parent)
    : WorkbenchHeaderButton(QStringLiteral("清空列表"), QStringLiteral("trash"), false, std::nullopt, parent)
{
}
