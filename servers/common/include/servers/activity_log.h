// The boot servers' activity log: the time stamp of activity lines and the one
// operation that writes a line to the program's display and, when logging is
// on, to the size-limited log file.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace servers {

// "MM/DD/YY hh:mm": the short date and the time without seconds, as the
// servers' activity lines have always shown them.
std::string FormatStamp(const clk::LocalTime& t);
std::string LogTimeStamp(const clk::Clock& clock);
// A file time (seconds since the epoch) in local time, formatted as the stamp.
std::string FormatFileTime(std::time_t t);

class ActivityLog {
public:
    using Display = std::function<void(const std::string&)>;

    // Where lines go besides the file: the log list of a desktop program, the
    // debug output of a service. May be empty.
    void SetDisplay(Display display) { display_ = std::move(display); }
    // Until these are set (by the settings reader) the file is not written.
    void Configure(bool logging, std::string path, uint32_t sizeKb);
    // The clock of the time stamps; the system clock unless set.
    void SetClock(const clk::Clock* clock) { clock_ = clock; }
    std::string Stamp() const;

    bool logging() const { return logging_; }
    const std::string& path() const { return path_; }
    uint32_t sizeKb() const { return sizeKb_; }

    // Where the one report goes when the file cannot be opened; the display
    // when unset.
    void SetProblemReport(Display report) { problem_ = std::move(report); }

    // Writes one line. The file is opened and closed for every line so that
    // a viewer, or the other program of the same kind, can use it meanwhile.
    // A file that has reached the size limit is emptied first. Only a regular
    // file is written (see logfile::OpenForAppend): a link, a FIFO or a folder
    // at the path, like any other failure to open it, drops the line from the
    // file with one report, until a line gets through again or the path
    // changes. The line still reaches the display.
    void Write(std::string_view line);

private:
    Display display_;
    Display problem_;
    bool problemReported_ = false;
    const clk::Clock* clock_ = nullptr;
    bool logging_ = false;
    std::string path_;
    uint32_t sizeKb_ = 0;
};

// Checks of a log file path chosen in a settings dialog. Returns "" when the
// path may be used, else the message to show (the caller's box title is
// "Log File"). A missing file is fine: it will be created.
std::string CheckLogFilePath(const std::string& path);

}  // namespace servers
