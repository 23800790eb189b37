#include "tftp/desk/activity_log.h"

#include "tftp/file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hints.h"

namespace tftp::desk {

// ---- LogDocument ----

void LogDocument::Advance() {
    if (current_ == kStoreLines - 1) {
        lines_.erase(lines_.begin());
        lines_.emplace_back();
    } else {
        ++current_;
    }
}

void LogDocument::PutChar(char c) {
    if (c == '\r') return;
    if (c == '\n') {
        column_ = 0;
        Advance();
        return;
    }
    if (column_ >= kLineWidth) {
        column_ = 1;
        Advance();
    } else {
        ++column_;
    }
    lines_[static_cast<size_t>(current_)] += c;
}

void LogDocument::Print(std::string_view text) {
    if (text.empty()) return;
    for (char c : text) PutChar(c);
    ++revision_;
}

// ---- DesktopLogFile ----

namespace {

// Why this user may not write `path`: EACCES, EPERM or EROFS from the file,
// or from its folder when there is no file yet; 0 otherwise.
int WriteRefusal(const std::string& path) {
    std::string target = path;
    if (::access(path.c_str(), F_OK) != 0) {
        const size_t slash = path.rfind('/');
        target = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
    if (::access(target.c_str(), W_OK) == 0) return 0;
    return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
}

}  // namespace

void DesktopLogFile::Close() {
    file_.Close();
    path_.clear();
}

// The engine words its failures for the service's events; the window says
// them in its own texts.
bool DesktopLogFile::Open(const std::string& path, uint32_t limitKB, std::string& message) {
    Close();
    std::string reason;
    if (file_.Open(path, limitKB, reason)) {
        path_ = path;
        return true;
    }
    if (reason.find("path is invalid") != std::string::npos) {
        message = logtext::kInvalidPath;
    } else if (reason.find("number of open files") != std::string::npos) {
        message = logtext::kTooManyFiles;
    } else {
        message = logtext::kOpenFailed;
        message.replace(message.find("%s"), 2, path);
        // A refusal is said, and to a user outside the administrators' group
        // with who may write the shared log folder and how to join.
        if (const int err = WriteRefusal(path); err != 0)
            message += "\n\n" + path + ": " + std::strerror(err) + priv::AdminGroupHintFor(err);
    }
    return false;
}

bool DesktopLogFile::Write(std::string_view text, std::string& message) {
    std::string reason;
    if (file_.Write(text, reason)) return true;
    if (reason.find("not found") != std::string::npos) message = logtext::kWriteNotFound;
    else if (reason.find("access violation") != std::string::npos) message = logtext::kWriteAccess;
    else message = logtext::kWriteOther;
    return false;
}

// ---- ActivityLog ----

ActivityLog::ActivityLog(KeyOpener openKey, MessageSink boxes) : openKey_(std::move(openKey)), boxes_(std::move(boxes)) {}

void ActivityLog::Configure(const std::string& folder, const std::string& name, uint32_t limitKB) {
    folder_ = folder;
    name_ = name;
    limitKB_ = limitKB;
    file_.SetLimitKB(limitKB);
}

void ActivityLog::LogFileOn() {
    if (logWanted_) return;
    std::string message;
    // A folder stored the Windows way ends in '\'.
    if (file_.Open(LocalPath(Path()), limitKB_, message)) {
        logWanted_ = true;
        return;
    }
    logWanted_ = false;
    // The next start of the program does not try again.
    if (auto key = openKey_ ? openKey_() : nullptr) key->WriteDword("fLogToFile", 0);
    if (boxes_) boxes_(message);
}

void ActivityLog::LogFileOff() {
    if (logWanted_) file_.Close();
    logWanted_ = false;
}

void ActivityLog::Reopen() {
    if (!logWanted_) return;
    logWanted_ = false;
    LogFileOn();
}

void ActivityLog::Print(std::string_view text) {
    if (text.empty()) return;
    doc_.Print(text);
    std::string message;
    if (file_.IsOpen() && !file_.Write(text, message) && boxes_) boxes_(message);
}

}  // namespace tftp::desk
