#pragma once

#include <QString>
#include <QTextDocument>

// What a tooltip shows on screen: Qt reads it as markup when it looks like markup.
inline QString shownToolTip(const QString& tip)
{
    QTextDocument document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}
