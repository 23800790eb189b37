#include "desk_app.h"

#include <QApplication>
#include <QScreen>

#include "platform/svc.h"
#include "qtk/message_boxes.h"
#include "qtk/single_instance.h"
#include "tftp/service.h"

namespace tftp::desk {

bool TftpServiceRunning() {
    svc::SERVICE_STATUS status;
    const long rc = svc::QueryServiceStatus(kServiceName, &status);
    // One that runs but does not answer (its socket flooded) runs all the same.
    if (rc == svc::ERROR_SERVICE_REQUEST_TIMEOUT) return true;
    if (rc != svc::NO_ERROR) return false;
    return status.dwCurrentState != svc::SERVICE_STOPPED;
}

DeskApplication::DeskApplication(MainWindow::Services services) : services_(std::move(services)) {}

DeskApplication::~DeskApplication() = default;

bool DeskApplication::Start() {
    // Before anything else: run as root, the program would serve, log and
    // receive where the stored settings say, and bind the port they name.
    if (qtk::RefusedAsRootOnSharedSettings(services_.boxes, "tftpdesk")) {
        exitCode_ = 1;
        return false;
    }
    single_ = std::make_unique<qtk::SingleInstance>("tftpdesk");
    if (!single_->Claim()) return false;
    if (TftpServiceRunning()) {
        services_.boxes.Error(nullptr, kServiceRunning);
        return false;
    }
    if (auto refusal = UnreadableSettingsRefusal(services_.openKey)) {
        services_.boxes.Error(nullptr, QString::fromStdString(*refusal));
        return false;
    }
    window_ = std::make_unique<MainWindow>(services_);
    QObject::connect(single_.get(), &qtk::SingleInstance::activateRequested, window_.get(),
                     [w = window_.get()] { qtk::ActivateWindow(w); });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = window_->frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        window_->move(r.topLeft());
    }
    window_->show();
    window_->Begin();
    return true;
}

}  // namespace tftp::desk
