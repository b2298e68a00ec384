#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;

// Keeps the program to one running instance per user: the first instance listens on a local
// socket in the private base folder; a later start connects, asks it to show its window and exits.
// A socket file left by a crashed instance is removed before listening again. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket inside the private base folder; nothing when that folder is unusable.
    static std::optional<QString> defaultSocketPath();

    // Asks a running instance listening at `socketPath` to show its window. True when one answered
    // the connection and took the request.
    static bool notifyRunning(const QString& socketPath, int timeoutMilliseconds = 1000);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening (removing a stale socket first). False when the socket cannot be made.
    bool listen();

signals:
    // A later start asked for the window.
    void activationRequested();

private:
    QString socketPath_;
    QLocalServer* server_ = nullptr;
};
