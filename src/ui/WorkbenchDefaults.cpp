/*
 * Sends every read and write through settings(), so the choice between a caller's store and an
 * owned one is made in one place.
 */
#include "ui/WorkbenchDefaults.h"

#include <QSettings>

WorkbenchDefaults::WorkbenchDefaults(QSettings* settings, QObject* parent)
    : QObject(parent), external_(settings)
{
    // After this exactly one of the two pointers is set, which settings() relies on when it
    // dereferences.
    if (!external_)
        own_ = std::make_unique<QSettings>();
}

// Defined here because deleting own_ needs the full QSettings type, which the header only
// declares.
WorkbenchDefaults::~WorkbenchDefaults() = default;

WorkbenchDefaults& WorkbenchDefaults::standard()
{
    // Deliberately leaked: views may still read it while static objects are destroyed.
    static auto* instance = new WorkbenchDefaults();
    return *instance;
}

QSettings& WorkbenchDefaults::settings() const
{
    return external_ ? *external_ : *own_;
}

QVariant WorkbenchDefaults::value(const QString& key) const
{
    return settings().value(key);
}

bool WorkbenchDefaults::contains(const QString& key) const
{
    return settings().contains(key);
}

void WorkbenchDefaults::setValue(const QString& key, const QVariant& value)
{
    settings().setValue(key, value);
    settings().sync();
    emit changed(key);
}

void WorkbenchDefaults::remove(const QString& key)
{
    settings().remove(key);
    settings().sync();
    emit changed(key);
}
