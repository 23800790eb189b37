/*
 * Turns an event id and its inserts into text, sends that to syslog and, when OVALGATE_EVENTLOG
 * names a file, appends it there as one tab-separated line. The table form of Report() finds the
 * message, fills it through Format() and passes the result to the other form, which does the
 * writing. A file that cannot be opened does not reach the caller as an error.
 */
#include "platform/evlog.h"

#include "platform/logfile.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace evlog {
namespace {

const char* TypeName(Type t) {
    switch (t) {
        case Type::Error: return "error";
        case Type::Warning: return "warning";
        default: return "information";
    }
}

}  // namespace

// A newline in s becomes the four characters \x0a, so it cannot break a log line. Bytes from 0x80
// up pass unchanged, which keeps UTF-8 text whole.
std::string EscapeControl(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The top two bits give the type: 0xC0000001 >> 30 is 3, an error, and 0x80000001 gives 2, a
// warning.
Type TypeOfId(uint32_t id) {
    switch (id >> 30) {
        case 3: return Type::Error;
        case 2: return Type::Warning;
        default: return Type::Information;
    }
}

// Placeholders have one digit, so "%10" is the first insert followed by "0". One without a
// matching insert vanishes, and any other '%' is kept. Only inserts are escaped; line breaks in
// the message itself stay.
std::string Format(std::string_view message, const std::vector<std::string>& inserts) {
    std::string out;
    out.reserve(message.size() + 32);
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '%' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9') {
            size_t n = static_cast<size_t>(message[i + 1] - '1');
            if (n < inserts.size()) out += EscapeControl(inserts[n]);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void Report(std::string_view source, uint32_t id, Type type, std::string_view text) {
    int prio = type == Type::Error ? LOG_ERR : type == Type::Warning ? LOG_WARNING : LOG_INFO;
    std::string src(source);
    std::string body(text);
    syslog(LOG_DAEMON | prio, "%s: [0x%08X] %s", src.c_str(), id, body.c_str());

    const char* file = std::getenv("OVALGATE_EVENTLOG");
    if (!file || !*file) return;
    // Multi-line message texts stay on one line of the event file.
    std::string flat;
    for (char c : body) flat += (c == '\r' ? ' ' : c == '\n' ? ' ' : c);
    time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char idText[16];
    std::snprintf(idText, sizeof idText, "0x%08X", id);
    std::string line = std::string(stamp) + "\t" + src + "\t" + TypeName(type) + "\t" + idText + "\t" + flat + "\n";
    int error = 0;
    const int fd = logfile::OpenForAppend(file, error);
    if (fd < 0) {
        // Said once per process, to syslog, which has every event anyway.
        static std::atomic<bool> reported{false};
        // exchange() returns the old value, so just one thread ever sees false.
        if (!reported.exchange(true))
            syslog(LOG_DAEMON | LOG_WARNING, "%s: the event file %s is not written: %s", src.c_str(),
                   EscapeControl(file).c_str(), logfile::ReasonText(error).c_str());
        return;
    }
    // One write with O_APPEND: lines from several processes never interleave.
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

void Report(std::string_view source, const std::vector<Message>& table, uint32_t id,
            const std::vector<std::string>& inserts) {
    for (const auto& m : table) {
        if (m.id == id) {
            Report(source, id, TypeOfId(id), Format(m.text, inserts));
            return;
        }
    }
    // An unknown id is still reported, with its inserts quoted, so the event is not lost.
    std::string text = "Event id not in message table; inserts:";
    for (const auto& s : inserts) text += " \"" + EscapeControl(s) + "\"";
    Report(source, id, TypeOfId(id), text);
}

}  // namespace evlog
