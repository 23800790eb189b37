/*
 * Turns what happens in a TFTP engine into registry reads, log lines and event log entries, for a
 * service and for a desktop program, and computes how many descriptors transfers may use.
 * ServiceHost sends its log lines through WriteLogLine to one LogFile and its events to the
 * reporter, while DesktopHost passes finished lines to callbacks that may be unset. Both hand out
 * transfer settings for a new connection from a copy kept under a mutex, and both build transfer
 * lines with the formatters declared in tftp/log.h. OpenLogFile has to succeed before any service
 * line reaches the file.
 */
#include "tftp/host.h"

#include "tftp/file.h"

#include <algorithm>
#include <cstdint>

namespace tftp {

// ---- limits ----

size_t TransferLimits::DescriptorRoom(uint64_t openFiles) {
    // 1024 open files leave 960 for transfers. At 80 or fewer the answer is a floor of 16, which
    // also keeps the unsigned subtraction from wrapping.
    constexpr uint64_t kReserved = 64;  // sockets, log, locks, control socket
    uint64_t room = openFiles > kReserved + 16 ? openFiles - kReserved : 16;
    // Matters where size_t is 32 bits wide: a huge or unlimited descriptor count is clamped
    // instead of losing its high bits.
    return room > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(room);
}

TransferLimits TransferLimits::ForDescriptorLimit(uint64_t openFiles) {
    TransferLimits l;
    size_t room = DescriptorRoom(openFiles);
    // The descriptor limit only lowers the default total, never raises it. With room for 16, a
    // larger total becomes 16 and one address may hold at most 4; the floor of 1 below keeps a
    // tiny total from shutting every address out.
    if (room < l.total) l.total = room;
    // One address may hold at most a quarter of the places.
    l.perAddress = std::max<size_t>(1, std::min(l.perAddress, l.total / 4));
    return l;
}

// Lowering the capacity below what is in use takes nothing back; Take just refuses until enough
// has been given back.
void DescriptorBudget::SetCapacity(size_t capacity) {
    std::lock_guard<std::mutex> lock(mu_);
    capacity_ = capacity;
}

// All or nothing: on false nothing was taken, so the caller must not call Give for it.
bool DescriptorBudget::Take(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    if (used_ + n > capacity_) return false;
    used_ += n;
    return true;
}

void DescriptorBudget::Give(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    // Giving back more than is in use stops at 0; a wrapped unsigned count would make every later
    // Take fail.
    used_ = n > used_ ? 0 : used_ - n;
}

size_t DescriptorBudget::Used() const {
    std::lock_guard<std::mutex> lock(mu_);
    return used_;
}

// True only for the refusal that opens a burst. Since last_ moves at every call, the quiet time
// counts from the latest refusal: with 10 s of quiet, refusals at 0, 8 and 16 s are one burst, and
// one at 26 s opens the next.
bool RefusalBurst::Refused(std::chrono::steady_clock::time_point now) {
    bool opens = !any_ || now - last_ >= quiet_;
    any_ = true;
    last_ = now;
    return opens;
}

// ---- ServiceHost ----

ServiceHost::ServiceHost(const clk::Clock& clock, KeyOpener openKey, CEventLogReporter& reporter)
    : clock_(clock), openKey_(std::move(openKey)), reporter_(reporter) {}

void ServiceHost::Configure(const TftpSettings& settings) {
    events_ = settings.events;
    logSizeKB_ = settings.logSizeKB;
    // Reaches a log that is already open too, where the new limit is applied at the next write;
    // logSizeKB_ keeps it for a later OpenLogFile.
    log_.SetLimitKB(settings.logSizeKB);
}

bool ServiceHost::OpenLogFile(const std::string& path) {
    std::string reason;
    // The folder is stored the Windows way, ending in '\'.
    if (log_.Open(LocalPath(path), logSizeKB_, reason)) {
        logToFile_ = true;
        return true;
    }
    // From here WriteLogLine drops its text silently, so the event below is the one notice that
    // logging is off.
    logToFile_ = false;
    reporter_.Report(kEvStartedNoLog, evlog::Type::Warning, {reason});
    // Later starts run without a log until an administrator turns it on again.
    if (auto key = openKey_ ? openKey_() : nullptr) key->WriteDword("fLogToFile", 0);
    return false;
}

void ServiceHost::WriteLogLine(const std::string& text) {
    if (!logToFile_) return;
    std::string reason;
    // A failed write is reported but leaves logToFile_ set, so the next line tries the file again.
    if (!log_.Write(text, reason)) reporter_.Report(kEvLogWriteFailed, evlog::Type::Warning, {reason});
}

// The switch governs the event alone; the log line is written whether or not the event is wanted.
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
    // The log says it too: an administrator who reads only the log would
    // otherwise take multicast for on.
    WriteLogLine(Stamp() + " - Multicast DISABLED because " + reason + "\n");
}

TransferSettings ServiceHost::SettingsForNewConnection() {
    // With no stamp function there is no way to notice a change, so the settings are read afresh
    // for each connection.
    if (!stamp_) {
        auto key = openKey_ ? openKey_() : nullptr;
        return ReadTransferSettings(key.get());
    }
    // Held across the read as well, so connections arriving together cannot mix one's stamp with
    // another's settings.
    std::lock_guard<std::mutex> lock(settingsMu_);
    // The stamp is taken before the read: a change made during it shows at
    // the next connection.
    SettingsStamp now = stamp_();
    if (lastStamp_ && *lastStamp_ == now) return lastSettings_;
    auto key = openKey_ ? openKey_() : nullptr;
    lastSettings_ = ReadTransferSettings(key.get());
    lastStamp_ = now;
    return lastSettings_;
}

// These two carry warning severity in the table but are reported as errors.
void ServiceHost::FileNotFound(const std::string& path) {
    if (events_.noFile) reporter_.Report(kEvFileNotFound, evlog::Type::Error, {path});
}

void ServiceHost::AccessViolation(const std::string& path) {
    if (events_.noAccess) reporter_.Report(kEvAccessViolation, evlog::Type::Error, {path});
}

// Status 0 makes ServiceTransferLine write START, which is then swapped for the refusal word. The
// path stands after that word, so a file name containing " START " is not the match that find
// returns first.
void ServiceHost::FileRefused(Direction d, uint32_t clientAddress, const std::string& path, const std::string& reason) {
    std::string line = ServiceTransferLine(d, 0, Stamp(), DottedAddress(clientAddress), path);
    // The START line's form, with the word and the reason: "... REFUSED path because ...".
    line.replace(line.find(" START "), 7, " REFUSED ");
    // The line ends in a newline; inserting before its last character keeps the reason on the same
    // line.
    line.insert(line.size() - 1, " because " + reason);
    WriteLogLine(line);
}

void ServiceHost::UploadFailed(uint32_t clientAddress, const std::string& path, const std::string& why) {
    std::string line = ServiceTransferLine(Direction::Upload, 0, Stamp(), DottedAddress(clientAddress), path);
    line.replace(line.find(" START "), 7, " FAILED ");
    line.insert(line.size() - 1, " because " + why);
    WriteLogLine(line);
}

void ServiceHost::TransfersRefused(uint32_t clientAddress, const std::string& why) {
    Warn("Varnel TFTP Service refused new transfers, the first from " + DottedAddress(clientAddress) + ", because " +
         why + ".");
}

void ServiceHost::EngineFault(const std::string& what) { Warn("Varnel TFTP Service " + what + "."); }

// The text goes straight to evlog::Report because the reporter would look up kEvNoMemory and use
// the table's fixed sentence, which has no %1 to carry it.
void ServiceHost::Warn(const std::string& text) {
    // Like the shortage of memory for a new connection: the service serves
    // on, short of something it needs.
    evlog::Report(kEventSource, kEvNoMemory, evlog::Type::Warning, text);
    WriteLogLine(Stamp() + " - " + text + "\n");
}

void ServiceHost::NoMemory() { reporter_.Report(kEvNoMemory, evlog::Type::Warning, {}); }

void ServiceHost::TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) {
    WriteLogLine(ServiceTransferLine(d, 0, Stamp(), DottedAddress(clientAddress), path));
}

void ServiceHost::TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) {
    // Status 0 would print START, so an end without a status is logged as ABORT.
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
    // The registry is read only while reread_ is set; otherwise each connection gets the settings
    // of the last read.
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

void DesktopHost::FileRefused(Direction d, uint32_t clientAddress, const std::string& path, const std::string& reason) {
    std::string line = DesktopTransferLine(d, 0, Stamp(), DottedAddress(clientAddress), path);
    line.insert(line.size() - 1, " refused because " + reason);
    if (lines_) lines_(line);
}

void DesktopHost::UploadFailed(uint32_t clientAddress, const std::string& path, const std::string& why) {
    std::string line = DesktopTransferLine(Direction::Upload, 0, Stamp(), DottedAddress(clientAddress), path);
    line.insert(line.size() - 1, " failed because " + why);
    if (lines_) lines_(line);
}

void DesktopHost::TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) {
    if (lines_) lines_(DesktopTransferLine(d, 0, Stamp(), DottedAddress(clientAddress), path));
}

void DesktopHost::TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) {
    // Without the substitute for status 0 the line would carry no end word and look just like the
    // one for a start.
    if (lines_)
        lines_(DesktopTransferLine(d, endStatus ? endStatus : uint8_t{kEndAborted}, Stamp(), DottedAddress(clientAddress),
                                   path));
}

// At a stop the desktop keeps the service's line format and field order.
void DesktopHost::TransferAbortedAtStop(Direction d, uint32_t clientAddress, const std::string& path) {
    if (lines_) lines_(ServiceTransferLine(d, kEndAborted, Stamp(), DottedAddress(clientAddress), path));
}

}  // namespace tftp
