/*
 * Lets the first copy of a program listen on a per-user local socket, while a later copy sends it
 * one word and learns that it should not go on. Claim decides which of the two this process is; in
 * the first copy, Accept then turns each word received into activateRequested. ActivateWindow
 * brings a window to the front.
 */
#include "qtk/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace qtk {

namespace {

constexpr int kConnectWaitMs = 500;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

// Program "tabwright" run by user 1000 with the folder /run/user/1000 gives
// /run/user/1000/tabwright-1000. The user id keeps names apart when the shared temporary folder is
// used instead.
QString SocketPath(const QString& program) {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("%1-%2").arg(program).arg(::getuid()));
}

}  // namespace

SingleInstance::SingleInstance(const QString& program, QObject* parent)
    : QObject(parent), name_(SocketPath(program)) {}

SingleInstance::~SingleInstance() = default;

// False means another copy answered and was sent the word. True means carry on, even if listening
// failed, in which case later copies cannot find this one.
bool SingleInstance::Claim() {
    const QFileInfo existing(name_);
    if (existing.exists() && existing.ownerId() != ::getuid()) {
        // Someone else's file in a shared folder: neither obey it nor fight it.
        qWarning("single instance: %s belongs to another user", qUtf8Printable(name_));
        return true;
    }
    {
        QLocalSocket peer;
        peer.connectToServer(name_);
        if (peer.waitForConnected(kConnectWaitMs)) {
            peer.write(kActivate);
            peer.waitForBytesWritten(kConnectWaitMs);
            peer.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a file left by a copy that was killed is in the way.
    QLocalServer::removeServer(name_);
    // The connection attempt above has to come before removeServer, which would otherwise take the
    // socket file away from a running copy. The access option must be set before listen() to have
    // effect.
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
    if (!server_->listen(name_))
        qWarning("single instance: cannot listen on %s: %s", qUtf8Printable(name_),
                 qUtf8Printable(server_->errorString()));
    return true;
}

void SingleInstance::Accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // Only the one word is understood; anything longer is dropped.
            while (peer->canReadLine()) {
                if (peer->readLine(64) == kActivate) emit activateRequested();
            }
            // What is left has no newline yet. The word is 9 bytes long, so more than 64 cannot be
            // its beginning, and the peer is cut off before it fills the buffer.
            if (peer->bytesAvailable() > 64) peer->abort();
        });
    }
}

void ActivateWindow(QWidget* window) {
    if (!window) return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace qtk
