#include "app/FileDropLog.h"

#include "pdfservices/AppIdentity.h"

#include <QByteArray>

const QLoggingCategory& dragDropLogger()
{
    // QLoggingCategory keeps the pointer to its name: the bytes must live as long as it.
    static const QByteArray name = QByteArray(AppIdentity::bundleIdentifier) + ".DragDrop";
    static const QLoggingCategory category(name.constData(), QtInfoMsg);
    return category;
}
