#include "tftp/host.h"

#include "tftp/file.h"

namespace tftp {

// ---- ServiceHost ----

ServiceHost::ServiceHost(const clk::Clock& clock, KeyOpener openKey, CEventLogReporter& reporter)
    : clock_(clock), openKey_(std::move(openKey)), reporter_(reporter) {}

void ServiceHost::Configure(const TftpSettings& settings) {
    events_ = settings.events;
    logSizeKB_ = settings.logSizeKB;
    log_.SetLimitKB(settings.logSizeKB);
}

bool ServiceHost::OpenLogFile(const std::string& path) {
    std::string reason;
    // The folder is stored the Windows way, ending in '\'.
    if (log_.Open(LocalPath(path), logSizeKB_, reason)) {
        logToFile_ = true;
        return true;
    }
    logToFile_ = false;
    reporter_.Report(kEvStartedNoLog, evlog::Type::Warning, {reason});
    // Later starts run without a log until an administrator turns it on again.
    if (auto key = openKey_ ? openKey_() : nullptr) key->WriteDword("fLogToFile", 0);
    return false;
}

void ServiceHost::WriteLogLine(const std::string& text) {
    if (!logToFile_) return;
    std::string reason;
    if (!log_.Write(text, reason)) reporter_.Report(kEvLogWriteFailed, evlog::Type::Warning, {reason});
}

void ServiceHost::Note(bool on, uint32_t id, const char* line) {
    if (on) reporter_.Report(id, evlog::Type::Information, {});
    WriteLogLine(Stamp() + line);
}

void ServiceHost::NoteServiceStarted() { Note(events_.startService, kEvStarted, " - Service started\n"); }
void ServiceHost::NoteServiceStopped() { Note(events_.stopService, kEvStopped, " - Service stopped\n"); }
void ServiceHost::NoteServicePaused() { Note(events_.pauseService, kEvPaused, " - Service paused\n"); }
void ServiceHost::NoteServiceContinued() { Note(events_.continueService, kEvContinued, " - Service resumed\n"); }

void ServiceHost::ReportStartFailure(const std::string& reason) {
    if (events_.noStart) reporter_.Report(kEvUnableToStart, evlog::Type::Error, {reason});
}

void ServiceHost::ReportMulticastDisabled(const std::string& reason) {
    reporter_.Report(kEvMulticastDisabled, evlog::Type::Warning, {reason});
}

TransferSettings ServiceHost::SettingsForNewConnection() {
    auto key = openKey_ ? openKey_() : nullptr;
    return ReadTransferSettings(key.get());
}

// These two carry warning severity in the table but are reported as errors.
void ServiceHost::FileNotFound(const std::string& path) {
    if (events_.noFile) reporter_.Report(kEvFileNotFound, evlog::Type::Error, {path});
}

void ServiceHost::AccessViolation(const std::string& path) {
    if (events_.noAccess) reporter_.Report(kEvAccessViolation, evlog::Type::Error, {path});
}

void ServiceHost::NoMemory() { reporter_.Report(kEvNoMemory, evlog::Type::Warning, {}); }

void ServiceHost::TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) {
    WriteLogLine(ServiceTransferLine(d, 0, Stamp(), DottedAddress(clientAddress), path));
}

void ServiceHost::TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) {
    WriteLogLine(ServiceTransferLine(d, endStatus ? endStatus : uint8_t{kEndAborted}, Stamp(), DottedAddress(clientAddress),
                                     path));
}

void ServiceHost::TransferAbortedAtStop(Direction d, uint32_t clientAddress, const std::string& path) {
    WriteLogLine(ServiceTransferLine(d, kEndAborted, Stamp(), DottedAddress(clientAddress), path));
}

// ---- DesktopHost ----

DesktopHost::DesktopHost(const clk::Clock& clock, KeyOpener openKey, LineSink lines, LineSink errors)
    : clock_(clock), openKey_(std::move(openKey)), lines_(std::move(lines)), errors_(std::move(errors)) {}

TransferSettings DesktopHost::SettingsForNewConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    if (reread_) {
        auto key = openKey_ ? openKey_() : nullptr;
        last_ = ReadTransferSettings(key.get());
        reread_ = false;
    }
    return last_;
}

void DesktopHost::NoMemory() {
    if (errors_) errors_("Error: not enough memory to open a TFTP connection");
}

void DesktopHost::TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) {
    if (lines_) lines_(DesktopTransferLine(d, 0, Stamp(), DottedAddress(clientAddress), path));
}

void DesktopHost::TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) {
    if (lines_)
        lines_(DesktopTransferLine(d, endStatus ? endStatus : uint8_t{kEndAborted}, Stamp(), DottedAddress(clientAddress),
                                   path));
}

// At a stop the desktop keeps the service's line format and field order.
void DesktopHost::TransferAbortedAtStop(Direction d, uint32_t clientAddress, const std::string& path) {
    if (lines_) lines_(ServiceTransferLine(d, kEndAborted, Stamp(), DottedAddress(clientAddress), path));
}

}  // namespace tftp
