// Event reports: our stand-in for the event log and its message tables.
// Each report goes to syslog (LOG_DAEMON; the priority from the id's severity
// bits: 0xC... error, 0x8... warning, else info) and, when OVALGATE_EVENTLOG
// names a file, is appended there as one line:
//   YYYY-MM-DD hh:mm:ss<TAB>source<TAB>type<TAB>0xID<TAB>text
// The text is the message with %1, %2, ... replaced by the inserts; control
// characters in inserts are escaped so that outside text cannot forge lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace evlog {

enum class Type { Error, Warning, Information };

// Outside text (file names, peers' strings) shown in events or log lines:
// control characters become \xNN so it cannot add lines or terminal sequences.
std::string EscapeControl(std::string_view s);

// The type that the id's severity bits give (0xC: error, 0x8: warning, else info).
Type TypeOfId(uint32_t id);

// Fills %1..%9 of a message text with the inserts (missing ones stay empty).
std::string Format(std::string_view message, const std::vector<std::string>& inserts);

// Reports one event; text is the already formatted message.
void Report(std::string_view source, uint32_t id, Type type, std::string_view text);

// A message table: ids to texts with %1.. inserts, as a service's catalogue.
struct Message {
    uint32_t id;
    const char* text;
};

// Formats the id's message from the table and reports it with the id's type.
// An id missing from the table is reported with the ids and inserts listed.
void Report(std::string_view source, const std::vector<Message>& table, uint32_t id,
            const std::vector<std::string>& inserts = {});

}  // namespace evlog
