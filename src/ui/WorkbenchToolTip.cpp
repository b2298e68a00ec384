/*
 * Escapes tooltip text only when Qt's mightBeRichText takes it for markup.
 */
#include "ui/WorkbenchToolTip.h"

#include <QTextDocument>

QString workbenchPlainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}
