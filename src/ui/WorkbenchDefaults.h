#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The user defaults of the interface: QSettings behind one object that announces every write, so
// that all views following a key (the shared pane widths, presets, the appearance mode) learn of a
// change made by any of them. Main thread only.
class WorkbenchDefaults : public QObject {
    Q_OBJECT
public:
    // Reads and writes `settings` (not owned; it must outlive this object), or the application's
    // standard user settings when it is null.
    explicit WorkbenchDefaults(QSettings* settings = nullptr, QObject* parent = nullptr);
    ~WorkbenchDefaults() override;

    // The process-wide service over the standard user settings; made on first use.
    static WorkbenchDefaults& standard();

    // The stored value, or an invalid QVariant when the key is absent. Stored values are outside
    // input: callers check their type.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;

    // Writes, syncs and then emits changed(key), also when the value is the one already stored.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

signals:
    void changed(const QString& key);

private:
    QSettings& settings() const;

    QSettings* external_ = nullptr;
    std::unique_ptr<QSettings> own_;
};
