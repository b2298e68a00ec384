/*
 * Carries a one-line request from a later start of the program to the running one. notifyRunning()
 * is the client end and blocks, up to the timeout at each step; listen() sets up the server end,
 * which answers from the event loop. Call listen() only after notifyRunning() has returned false,
 * since it may remove the socket file at that path.
 */
#include "app/SingleInstance.h"

#include "pdfservices/AppIdentity.h"
#include "platform/fs/PrivateBaseFolder.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");

} // namespace

std::optional<QString> SingleInstance::defaultSocketPath()
{
    const auto base = PrivateBaseFolder::path();
    if (!base)
        return std::nullopt;
    return *base + QLatin1Char('/') + QLatin1String(AppIdentity::bundleIdentifier) + QStringLiteral(".instance");
}

bool SingleInstance::notifyRunning(const QString& socketPath, int timeoutMilliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(timeoutMilliseconds))
        return false;
    // The instance closes the connection once it has read the request.
    socket.waitForDisconnected(timeoutMilliseconds);
    // The request has been written by now, so a timeout while waiting for the close still counts
    // as success.
    return true;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen()
{
    // A repeated call only reports the first attempt's outcome; it does not try again.
    if (server_)
        return server_->isListening();
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // A crashed instance leaves its socket file behind; nobody answers it (the caller checked).
        QLocalServer::removeServer(socketPath_);
        if (!server_->listen(socketPath_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // The request may arrive in pieces: "sh" alone waits here until the newline comes.
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(64);
                // Disconnecting before the signal frees the waiting client before any slot starts
                // its work.
                socket->disconnectFromServer();
                if (line == showRequest)
                    emit activationRequested();
            });
        }
    });
    return true;
}
