// One running copy per program and user: the first start listens on a local
// socket; a second start connects, sends "activate" and ends, and the first
// raises its window.
#pragma once
#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace qtk {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket file is "<program>-<uid>" in $XDG_RUNTIME_DIR, else in the
    // temporary folder (a program with file capabilities loses TMPDIR and
    // uses /tmp; the uid keeps users apart there).
    explicit SingleInstance(const QString& program, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it now listens. False when a
    // running copy answered; it was told to activate and this process
    // should end. A socket file of another user is never trusted: this
    // process then runs on without single instance (true).
    bool Claim();

    QString serverName() const { return name_; }

signals:
    // A second start asked this copy to come forward.
    void activateRequested();

private:
    void Accept();

    QString name_;
    QLocalServer* server_ = nullptr;
};

// Shows `window` normally (not minimised), raises and activates it.
void ActivateWindow(QWidget* window);

}  // namespace qtk
