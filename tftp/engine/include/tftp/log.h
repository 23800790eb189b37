// The activity log file, its time stamps and the transfer lines, and tftpsvc's
// event reports with their message table.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/evlog.h"

namespace tftp {

// ---- time stamps ----

// The service's stamp: asctime cut after 19 characters, "Tue Dec 15 01:17:32"
// (a single-digit day has a blank in front: "Mon Dec  5 09:03:07").
std::string FormatServiceTimeStamp(const clk::LocalTime& t);
// The desktop program's stamp: "M/d/yy" and the time without seconds, "12/5/26 09:03".
std::string FormatDesktopTimeStamp(const clk::LocalTime& t);

// ---- transfer lines ----

enum class Direction : uint8_t { Download = 1, Upload = 2 };
// End status bits of a transfer.
enum EndStatus : uint8_t { kEndDone = 1, kEndTimedOut = 2, kEndAborted = 4 };

// Dotted decimal of an address as stored in a socket address (network order).
std::string DottedAddress(uint32_t networkOrder);

// The service's lines: "DOWNLOAD %s %s START %s\n" (stamp, address, path)
// and its DONE, TIMEOUT and ABORT forms; "UPLOAD" is followed by three blanks
// so that both kinds line up. endStatus 0 gives the START line; otherwise
// done wins over timed out over aborted.
std::string ServiceTransferLine(Direction d, uint8_t endStatus, const std::string& stamp,
                                const std::string& address, const std::string& path);
// The desktop program's lines: "%s - TFTP Read %s from %s\n" (stamp, path,
// address) and its " Done", " TimeOut" and " Abort" forms.
std::string DesktopTransferLine(Direction d, uint8_t endStatus, const std::string& stamp,
                                const std::string& address, const std::string& path);

// ---- the log file ----

// A text file of lines (CR LF on disk), emptied when it has grown past its
// limit before a line is written. Lines come from several threads; each one
// is checked, written and flushed under one lock.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (creating when missing, keeping the contents) and empties a file
    // already past the limit. On failure returns false and sets `reason` to
    // the text of the service's warning event.
    bool Open(const std::string& path, uint32_t limitKB, std::string& reason);
    void Close();
    bool IsOpen() const;
    void SetLimitKB(uint32_t limitKB);

    // Writes `text` ("\n" becomes CR LF) and flushes it. On failure returns
    // false and sets `reason`; the file stays open for the next line.
    bool Write(std::string_view text, std::string& reason);

private:
    bool TrimIfOverLimit();
    mutable std::mutex mu_;
    int fd_ = -1;
    uint64_t limitBytes_ = 0;
};

// ---- tftpsvc's event reports ----

inline constexpr const char* kEventSource = "Varnel TFTP";

enum EventId : uint32_t {
    kEvStarted = 0x40000001,
    kEvStopped = 0x40000002,
    kEvPaused = 0x40000003,
    kEvContinued = 0x40000004,
    kEvStartedNoLog = 0x80000005,
    kEvLogWriteFailed = 0x80000006,
    kEvFileNotFound = 0x80000007,
    kEvAccessViolation = 0x80000008,
    kEvNoMemory = 0x80000009,
    kEvMulticastDisabled = 0x8000000A,
    kEvUnableToStart = 0xC000000C,
    kEvUnableToStop = 0xC000000D,
};

// tftpsvc's message table.
const std::vector<evlog::Message>& ServiceMessages();

// The reporting class: keeps no state between calls, so any thread may call
// it. (There is no event source to register: syslog takes any source name.)
class CEventLogReporter {
public:
    explicit CEventLogReporter(std::string sourceName = kEventSource) : source_(std::move(sourceName)) {}
    virtual ~CEventLogReporter() = default;
    // Reports the id's text from the table with the inserts, as `type`.
    virtual bool Report(uint32_t id, evlog::Type type, const std::vector<std::string>& inserts);

private:
    std::string source_;
};

}  // namespace tftp
