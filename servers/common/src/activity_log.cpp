#include "servers/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/evlog.h"
#include "platform/logfile.h"
#include "platform/safe_file.h"

namespace servers {

std::string FormatStamp(const clk::LocalTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", t.month, t.day,
                  ((t.year % 100) + 100) % 100, t.hour, t.minute);
    return text;
}

std::string LogTimeStamp(const clk::Clock& clock) { return FormatStamp(clock.Local()); }

std::string FormatFileTime(std::time_t time) {
    struct tm tm {};
    localtime_r(&time, &tm);
    clk::LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    return FormatStamp(t);
}

void ActivityLog::Configure(bool logging, std::string path, uint32_t sizeKb) {
    logging_ = logging;
    if (path != path_) problemReported_ = false;
    path_ = std::move(path);
    sizeKb_ = sizeKb;
}

std::string ActivityLog::Stamp() const {
    return LogTimeStamp(clock_ ? *clock_ : clk::System());
}

void ActivityLog::Write(std::string_view line) {
    if (display_) display_(std::string(line));
    if (!logging_ || path_.empty()) return;
    // O_APPEND keeps each line whole when two programs write in turn.
    int error = 0;
    const int fd = logfile::OpenForAppend(path_, error);
    if (fd < 0) {
        if (problemReported_) return;
        problemReported_ = true;
        const std::string text = "The log file " + evlog::EscapeControl(path_) + " is not written: " +
                                 logfile::ReasonText(error) + ".";
        if (problem_) problem_(text);
        else if (display_) display_(text);
        return;
    }
    problemReported_ = false;
    struct stat st {};
    // The limit in 64 bits: a size in KB times 1024 does not fit 32 bits.
    const uint64_t limit = uint64_t{sizeKb_} * 1024;
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= limit) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return;
        }
    }
    std::string text(line);
    text += "\r\n";
    safefile::WriteAll(fd, text);
    ::close(fd);
}

std::string CheckLogFilePath(const std::string& path) {
    static const char kNotText[] = "Error:\nThe selected log file does not appear to be a text file.";
    const std::string invalid = "Error:\nInvalid log file path.";
    if (path.empty()) return invalid;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOTDIR) return invalid;
        if (errno != ENOENT) return std::string("Error:\n") + std::strerror(errno);
        // A missing file will be created, but only in a folder that exists.
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return invalid;
        return "";
    }
    // A FIFO, a device or a folder is no log file. They are refused before
    // they are opened: opening or reading a FIFO or a device can block the
    // dialog, or act on the device. A link is not followed by the writer.
    if (!S_ISREG(st.st_mode)) return kNotText;
    if ((st.st_mode & 0222) == 0) return "Error:\nThe selected log file is write protected.";
    // O_NONBLOCK and the descriptor's own type below: the path may have been
    // replaced by a FIFO since the lookup.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == EACCES || errno == EROFS)
            return "Error:\nThe selected log file is write protected.";
        return std::string("Error:\n") + std::strerror(errno);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotText;
    }
    unsigned char head[1024];
    ssize_t n;
    do n = ::read(fd, head, sizeof head); while (n < 0 && errno == EINTR);
    ::close(fd);
    // Text is printable ASCII, line ends, TAB, and bytes of 0x80 and above
    // (names in the local code page).
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = head[i];
        const bool text = c == '\n' || c == '\r' || c == '\t' || (c >= ' ' && c <= '~') || c >= 0x80;
        if (!text) return kNotText;
    }
    return "";
}

}  // namespace servers
