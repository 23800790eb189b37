// What differs between tftpsvc and tftpdesk, behind one small interface:
// where lines go, which events are reported, and when the per-connection
// settings are read again.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "tftp/log.h"
#include "tftp/settings.h"

namespace tftp {

class EngineHost {
public:
    virtual ~EngineHost() = default;

    // The overwrite, retransmission and time-out values for a new connection.
    virtual TransferSettings SettingsForNewConnection() = 0;

    // File failures a connection meets (the path as the connection holds it).
    virtual void FileNotFound(const std::string& path) = 0;
    virtual void AccessViolation(const std::string& path) = 0;
    // Why a file was refused (after AccessViolation), in words for the log.
    virtual void FileRefused(Direction, uint32_t /*clientAddress*/, const std::string& /*path*/,
                             const std::string& /*reason*/) {}
    // An upload that failed while it ran (a write or the final store), with
    // the reason in words.
    virtual void UploadFailed(uint32_t /*clientAddress*/, const std::string& /*path*/, const std::string& /*why*/) {}
    // Requests refused because too many transfers are live; called once for
    // the first refusal of a burst, `why` in words.
    virtual void TransfersRefused(uint32_t /*clientAddress*/, const std::string& /*why*/) {}
    // No memory for a new connection; the request gets no answer.
    virtual void NoMemory() = 0;
    // Receiving on a listening socket failed (errno `error`) for another
    // reason than an empty queue or a client's ICMP error; told once until
    // a receive on that socket succeeds again.
    virtual void ReceiveFailed(int /*error*/) {}
    // An engine thread cannot wait as it should (a worker's timer cannot be
    // set, a poll fails); `what` says which thread, why and what it does
    // instead, in words. Told once until that wait works again.
    virtual void EngineFault(const std::string& /*what*/) {}

    // Transfer lines. clientAddress is as stored in the socket address
    // (network order). endStatus bits: 1 done, 2 timed out, 4 aborted.
    virtual void TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) = 0;
    virtual void TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) = 0;
    // A transfer still live when serving stops.
    virtual void TransferAbortedAtStop(Direction d, uint32_t clientAddress, const std::string& path) = 0;
};

// How many transfers may live at once: in total, so that a flood cannot use
// up the process's descriptors (each transfer holds its file open), and per
// client address, so that one host (or one forged address with ever new
// ports) cannot take every place from the others.
struct TransferLimits {
    size_t total = 1024;
    size_t perAddress = 256;
    // From the descriptor limit: room is left for the sockets, the log file
    // and the service layer's own descriptors.
    static TransferLimits ForDescriptorLimit(uint64_t openFiles);
    // The descriptors that transfers may hold under that limit.
    static size_t DescriptorRoom(uint64_t openFiles);
};

// The descriptors that the live transfers of both engines hold together, so
// that neither takes the other's: a unicast transfer holds its file, a
// multicast one its file and its socket.
class DescriptorBudget {
public:
    void SetCapacity(size_t capacity);
    // Takes n descriptors; false (and nothing taken) when fewer are left.
    bool Take(size_t n);
    void Give(size_t n);
    size_t Used() const;

private:
    mutable std::mutex mu_;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

// Refused requests come in bursts (a flood, a misconfigured client): the
// first refusal of a burst is reported, the rest only counted. A burst ends
// when no request has been refused for `quiet`.
class RefusalBurst {
public:
    explicit RefusalBurst(std::chrono::steady_clock::duration quiet = std::chrono::seconds(10)) : quiet_(quiet) {}
    // True when this refusal opens a new burst and is to be reported.
    bool Refused(std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::duration quiet_;
    bool any_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// tftpsvc: lines to its log file, events by their switches, the TFTP key read
// for every new connection.
class ServiceHost final : public EngineHost {
public:
    ServiceHost(const clk::Clock& clock, KeyOpener openKey, CEventLogReporter& reporter);

    // The switches and the log come from the settings read at start.
    void Configure(const TftpSettings& settings);
    // With a stamp reader, the per-connection settings are read again only
    // when the stamp has changed since the last read; without one, for every
    // new connection.
    void SetStampReader(StampReader stamp) { stamp_ = std::move(stamp); }
    // Opens the log file when fLogToFile is on. On failure: the warning
    // 0x80000005 with the reason, fLogToFile = 0 in the TFTP key, no log.
    bool OpenLogFile(const std::string& path);
    void WriteLogLine(const std::string& text);
    bool LogToFile() const { return logToFile_; }

    void NoteServiceStarted();
    void NoteServiceStopped();
    void NoteServicePaused();
    void NoteServiceContinued();
    void ReportStartFailure(const std::string& reason);
    void ReportMulticastDisabled(const std::string& reason);

    TransferSettings SettingsForNewConnection() override;
    void FileNotFound(const std::string& path) override;
    void AccessViolation(const std::string& path) override;
    void FileRefused(Direction d, uint32_t clientAddress, const std::string& path, const std::string& reason) override;
    void UploadFailed(uint32_t clientAddress, const std::string& path, const std::string& why) override;
    void TransfersRefused(uint32_t clientAddress, const std::string& why) override;
    void NoMemory() override;
    void EngineFault(const std::string& what) override;
    void TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) override;
    void TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) override;
    void TransferAbortedAtStop(Direction d, uint32_t clientAddress, const std::string& path) override;

private:
    void Note(bool on, uint32_t id, const char* line);
    // A warning event and the same text as a log line, whatever the switches.
    void Warn(const std::string& text);
    std::string Stamp() const { return FormatServiceTimeStamp(clock_.Local()); }

    const clk::Clock& clock_;
    KeyOpener openKey_;
    CEventLogReporter& reporter_;
    StampReader stamp_;
    std::mutex settingsMu_;  // new connections come from every worker
    std::optional<SettingsStamp> lastStamp_;
    TransferSettings lastSettings_;
    EventSwitches events_;
    uint32_t logSizeKB_ = 40;
    std::atomic<bool> logToFile_{false};
    LogFile log_;
};

// tftpdesk: every line goes to its window (and from there to its log), no
// events; the per-connection settings are read only for the first connection
// after start and after the settings were confirmed.
class DesktopHost final : public EngineHost {
public:
    using LineSink = std::function<void(const std::string&)>;
    // errorSink shows a message box text (e.g. no memory).
    DesktopHost(const clk::Clock& clock, KeyOpener openKey, LineSink lines, LineSink errors);

    // Set after the Settings sheet was confirmed with OK.
    void RequestReread() { reread_ = true; }

    TransferSettings SettingsForNewConnection() override;
    void FileNotFound(const std::string&) override {}
    void AccessViolation(const std::string&) override {}
    // The window's line says why a file was refused or an upload failed.
    void FileRefused(Direction d, uint32_t clientAddress, const std::string& path, const std::string& reason) override;
    void UploadFailed(uint32_t clientAddress, const std::string& path, const std::string& why) override;
    void NoMemory() override;
    void TransferStarted(Direction d, uint32_t clientAddress, const std::string& path) override;
    void TransferEnded(Direction d, uint8_t endStatus, uint32_t clientAddress, const std::string& path) override;
    void TransferAbortedAtStop(Direction d, uint32_t clientAddress, const std::string& path) override;

private:
    std::string Stamp() const { return FormatDesktopTimeStamp(clock_.Local()); }

    const clk::Clock& clock_;
    KeyOpener openKey_;
    LineSink lines_;
    LineSink errors_;
    std::mutex mu_;
    bool reread_ = true;
    // Before the first read all three are 0.
    TransferSettings last_{false, 0, 0};
};

}  // namespace tftp
