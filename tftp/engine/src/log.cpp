/*
 * Formats time stamps and transfer lines, keeps a size-limited log file, and maps event ids to
 * their texts. The formatters hold no state, and each transfer line ends in one newline, which
 * LogFile turns into CR LF as it writes. LogFile guards its descriptor and limit with one mutex,
 * and empties the file when it is found over the limit, at opening and before each write. Failures
 * come back as phrases worded to fill the %1 of the event texts in the table.
 */
#include "tftp/log.h"

#include "platform/logfile.h"
#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tftp {

// ---- time stamps ----

std::string FormatServiceTimeStamp(const clk::LocalTime& t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = (t.weekday >= 0 && t.weekday <= 6) ? kDays[t.weekday] : "???";
    const char* month = (t.month >= 1 && t.month <= 12) ? kMonths[t.month - 1] : "???";
    char buf[64];
    // The widths add up to 19 characters, as in "Tue Mar  5 09:07:02"; the day is padded with
    // blanks. The cut below holds that length even if a number is too wide.
    std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d", day, month, t.day, t.hour, t.minute, t.second);
    return std::string(buf).substr(0, 19);
}

std::string FormatDesktopTimeStamp(const clk::LocalTime& t) {
    char buf[64];
    // The double remainder keeps the year within 0..99 even when negative: 2024 gives 24, and -1
    // gives 99.
    std::snprintf(buf, sizeof buf, "%d/%d/%02d %02d:%02d", t.month, t.day, ((t.year % 100) + 100) % 100, t.hour,
                  t.minute);
    return buf;
}

// ---- transfer lines ----

std::string DottedAddress(uint32_t networkOrder) {
    // Reads the bytes as they lie in memory, which is network order, so the result is the same on
    // any host byte order.
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

namespace {

// The bits are tested in order: done wins over timed out, and any other value counts as an abort.
// Callers handle 0 themselves, as it means the transfer has not ended.
const char* EndWord(uint8_t endStatus, bool desktop) {
    if (endStatus & kEndDone) return desktop ? "Done" : "DONE";
    if (endStatus & kEndTimedOut) return desktop ? "TimeOut" : "TIMEOUT";
    return desktop ? "Abort" : "ABORT";
}

}  // namespace

std::string ServiceTransferLine(Direction d, uint8_t endStatus, const std::string& stamp, const std::string& address,
                                const std::string& path) {
    // Both words are padded to nine characters so that the stamps line up.
    std::string line = d == Direction::Download ? "DOWNLOAD " : "UPLOAD   ";
    line += stamp + " " + address + " " + (endStatus ? EndWord(endStatus, false) : "START") + " " + evlog::EscapeControl(path) +
            "\n";
    return line;
}

std::string DesktopTransferLine(Direction d, uint8_t endStatus, const std::string& stamp, const std::string& address,
                                const std::string& path) {
    std::string line = stamp + (d == Direction::Download ? " - TFTP Read " : " - TFTP Write ") + evlog::EscapeControl(path) +
                       " from " + address;
    if (endStatus) line += std::string(" ") + EndWord(endStatus, true);
    return line + "\n";
}

// ---- the log file ----

LogFile::~LogFile() { Close(); }

bool LogFile::IsOpen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_ >= 0;
}

void LogFile::SetLimitKB(uint32_t limitKB) {
    std::lock_guard<std::mutex> lock(mu_);
    // Widened before multiplying: 4194304 KB is 2^32 bytes, which would wrap to 0 in 32 bits.
    limitBytes_ = uint64_t{limitKB} * 1024;
}

void LogFile::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    // Marks the log closed, so a second Close, such as the destructor's, does not close a
    // descriptor number that may since belong to another file.
    fd_ = -1;
}

// The caller must hold mu_ and have a file open. An oversized log is emptied whole, not shortened
// from the front. The test comes before the write, so the file may exceed the limit by the last
// text written.
bool LogFile::TrimIfOverLimit() {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_size) > limitBytes_) return ftruncate(fd_, 0) == 0;
    return true;
}

bool LogFile::Open(const std::string& path, uint32_t limitKB, std::string& reason) {
    // Must come before the lock below: Close takes mu_ itself, and std::mutex cannot be locked
    // twice by one thread.
    Close();
    std::lock_guard<std::mutex> lock(mu_);
    limitBytes_ = uint64_t{limitKB} * 1024;
    // Appending, never through a final link, never waiting on a FIFO, and
    // only to a regular file: whoever may write the log folder must not have
    // the service append to (or empty) another file, or hang it.
    int err = 0;
    int fd = logfile::OpenForAppend(path, err);
    // Others may read the log but not write it while it is ours.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Not among the cases below, so a log locked by another holder gets the general reason
        // with the path.
        err = EWOULDBLOCK;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        switch (err) {
            case ENOENT:
            case ENOTDIR:
            case ENAMETOOLONG:
            case EINVAL:
            case ELOOP:
            case ENXIO:
            case EISDIR: reason = "the log file will not be used because its path is invalid"; break;
            case EMFILE:
            case ENFILE:
                reason = "the log file will not be used because the permitted number of open files was exceeded";
                break;
            default:
                reason =
                    "the log file will not be used because an unspecified error occurred while trying to open the "
                    "log file - " +
                    path;
        }
        return false;
    }
    fd_ = fd;
    // A failure here does not fail the opening; Write trims again and reports it then.
    TrimIfOverLimit();
    return true;
}

bool LogFile::Write(std::string_view text, std::string& reason) {
    std::lock_guard<std::mutex> lock(mu_);
    // A closed log is not an error: the text is dropped and the caller sees success.
    if (fd_ < 0) return true;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // Callers must end lines with a bare newline; a CR already in the text would be doubled.
        if (c == '\n') out += '\r';
        out += c;
    }
    int err = 0;
    // If trimming fails the text is not written, so a log that cannot be emptied stops growing.
    // errno is saved at once, before another call can change it.
    if (!TrimIfOverLimit()) err = errno;
    if (!err && !safefile::WriteAll(fd_, out)) err = errno;
    if (!err) return true;  // write(2) reaches the file at once: no flush to do
    if (err == ENOENT) reason = "a file not found error";
    else if (err == EACCES || err == EPERM || err == EWOULDBLOCK) reason = "an access violation error";
    else reason = "an unspecified file writing error";
    return false;
}

// ---- events ----

const std::vector<evlog::Message>& ServiceMessages() {
    static const std::vector<evlog::Message> table = {
        {kEvStarted, "Varnel TFTP Service was STARTED.\r\n"},
        {kEvStopped, "Varnel TFTP Service was STOPPED.\r\n"},
        {kEvPaused, "Varnel TFTP Service was PAUSED.\r\n"},
        {kEvContinued, "Varnel TFTP Service was CONTINUED.\r\n"},
        {kEvStartedNoLog, "Varnel TFTP Service was STARTED, but %1.\r\n"},
        {kEvLogWriteFailed, "Varnel TFTP Service writing log file caused %1.\r\n"},
        {kEvFileNotFound, "Varnel TFTP Service Client could not find file %1.\r\n"},
        {kEvAccessViolation, "Varnel TFTP Service Client caused access violation on file.\r\n"},
        {kEvNoMemory, "Varnel TFTP Service does NOT have enough memory to open a new connection.\r\n"},
        {kEvMulticastDisabled, "The multicast feature of Kestrave Multicast TFTP Service was DISABLE because %1.\r\n"},
        {kEvUnableToStart, "Varnel TFTP Service was UNABLE to start due to %1.\r\n"},
        {kEvUnableToStop, "Varnel TFTP Service was UNABLE to stop.\r\n"},
    };
    return table;
}

bool CEventLogReporter::Report(uint32_t id, evlog::Type type, const std::vector<std::string>& inserts) {
    // The inserts fill the placeholders of the matching text, so a reason must read well inside
    // its sentence, as in "writing log file caused an access violation error."
    for (const auto& m : ServiceMessages()) {
        if (m.id == id) {
            evlog::Report(source_, id, type, evlog::Format(m.text, inserts));
            return true;
        }
    }
    // Not in the table: evlog lists the id and its inserts.
    evlog::Report(source_, ServiceMessages(), id, inserts);
    return true;
}

}  // namespace tftp
