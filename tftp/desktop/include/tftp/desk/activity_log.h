// tftpdesk's activity: the screen store of the last 500 lines and the log
// file that receives the same text while logging is on.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tftp/log.h"
#include "tftp/settings.h"

namespace tftp::desk {

inline constexpr int kStoreLines = 500;
inline constexpr int kLineWidth = 132;

// The last 500 screen lines. A text line longer than 132 characters takes
// several screen lines; carriage returns leave no trace.
class LogDocument {
public:
    LogDocument() : lines_(kStoreLines) {}

    void Print(std::string_view text);
    // The lines in use: 0 to currentLine().
    int currentLine() const { return current_; }
    const std::string& line(int i) const { return lines_.at(static_cast<size_t>(i)); }
    // Bumped at every change so a view knows when to repaint.
    uint64_t revision() const { return revision_; }

private:
    void PutChar(char c);
    void Advance();

    std::vector<std::string> lines_;
    int current_ = 0;
    int column_ = 0;
    uint64_t revision_ = 0;
};

// The log file (the engine's LogFile: created when missing and kept, locked
// against other writers, CR LF on disk, emptied past its limit) with
// tftpdesk's messages and the path it was opened under.
class DesktopLogFile {
public:
    // On failure `message` is the text for the user's box.
    bool Open(const std::string& path, uint32_t limitKB, std::string& message);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }
    // The path as opened (compared exactly: Linux names have case).
    const std::string& path() const { return path_; }
    void SetLimitKB(uint32_t limitKB) { file_.SetLimitKB(limitKB); }
    // On failure `message` is the text for the user's box; the file stays open.
    bool Write(std::string_view text, std::string& message);

private:
    LogFile file_;
    std::string path_;
};

using MessageSink = std::function<void(const std::string&)>;

// The log as the view keeps it: the store, the file and the user's wish to
// log (fLogToFile), which survives stops; the file is open only while serving
// or from the program's start.
class ActivityLog {
public:
    // `openKey` is used to turn fLogToFile off when the file cannot be opened;
    // `boxes` shows a message (the UI beeps first).
    ActivityLog(KeyOpener openKey, MessageSink boxes);

    void Configure(const std::string& folder, const std::string& name, uint32_t limitKB);
    std::string Path() const { return folder_ + name_; }
    bool logWanted() const { return logWanted_; }
    void SetLogWanted(bool on) { logWanted_ = on; }

    // Opens the file unless logging is already on. On failure: logging off,
    // fLogToFile = 0 in the key, the failure's message.
    void LogFileOn();
    // Closes the file and turns logging off.
    void LogFileOff();
    // Closes the file; the wish stays, so the next start reopens it.
    void CloseFile() { file_.Close(); }
    // The start of serving and of the program: reopens when logging is wanted.
    void Reopen();

    void Print(std::string_view text);
    const LogDocument& document() const { return doc_; }
    const DesktopLogFile& file() const { return file_; }

private:
    KeyOpener openKey_;
    MessageSink boxes_;
    LogDocument doc_;
    DesktopLogFile file_;
    std::string folder_, name_;
    uint32_t limitKB_ = 10;
    bool logWanted_ = false;
};

// The failure texts of the log file.
namespace logtext {
inline constexpr const char* kInvalidPath =
    "Log file path name is invalid!\nLog feature is disabled, check for possible log name error in Options dialog.";
inline constexpr const char* kTooManyFiles =
    "The permitted number of open files was exceeded, fail to create log file!\nLog feature is disabled.";
// %s: the path.
inline constexpr const char* kOpenFailed =
    "An unspecified error occurred while trying to open the log file %s\nLog feature is disabled, check for possible "
    "log name error in Options dialog.";
inline constexpr const char* kWriteNotFound = "Error: log file not found!";
inline constexpr const char* kWriteAccess = "Error: access violation error!";
inline constexpr const char* kWriteOther = "An unspecified file writing error is occurred!";
}  // namespace logtext

}  // namespace tftp::desk
