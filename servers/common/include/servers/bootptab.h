// The bootptab file as the boot servers read it, compiled into a host table.
//
// Each entry compiles to a packed record: the node-address pattern (12
// characters and a NUL, all zero for a template), the NUL-terminated name,
// then the items in file order (a code byte and its value) and a 0 byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "servers/activity_log.h"
#include "servers/packet.h"

namespace servers {

// Item codes: the position of the tag in the tag table.
enum ItemCode : uint8_t {
    kHomeDir = 1, kBootFile, kCookieServer, kDnsServer, kGateway, kImpressServer, kIpAddress,
    kLogServer, kLprServer, kSubnetMask, kTemplate, kTimeOffset, kTimeServer, kBootServer,
    kDomainName, kHostName, kGeneric,
};

// Limits of our own (the file format has none): a data file larger than this
// is refused, and "tc=" includes nest at most this deep, so a template that
// includes itself cannot make a reply run without end.
constexpr size_t kMaxDataFileSize = 16u * 1024 * 1024;
constexpr int kMaxTemplateDepth = 16;
// Depth alone does not bound the work: templates that each include the next
// one twice make 2^16 applications. One reply applies at most this many
// template records in all; further "tc=" fields are skipped.
constexpr int kMaxTemplateApplications = 64;

class BootpTable {
public:
    // Reads and compiles the data file. Fails, logging nothing, when the file
    // cannot be opened; on success writes the "Data file" and "Data read"
    // lines. Event reports of the services are the caller's.
    bool Load(const std::string& path, ActivityLog& log);
    // Compiles text as the contents of a data file (bad lines go to log when
    // given) and sorts the host index.
    void Compile(std::string_view text, ActivityLog* log);
    void Free();

    // The host record for a client's 6-byte hardware address, or null.
    const uint8_t* FindHost(const uint8_t* chaddr) const;
    // The template of that name (case-insensitive), first in file order, or null.
    const uint8_t* FindTemplate(std::string_view name) const;
    // Applies a host record to the reply; returns the reply length. When
    // given, assignedAddress says whether the record or one of its templates
    // set yiaddr ("ip="), rather than leaving the request's own value.
    size_t ApplyRecord(Packet& reply, const uint8_t* host, bool* assignedAddress = nullptr) const;

    static std::string_view RecordName(const uint8_t* record);
    static std::string_view RecordPattern(const uint8_t* record);

    uint32_t hostCount() const { return static_cast<uint32_t>(hosts_.size()); }
    uint32_t templateCount() const { return static_cast<uint32_t>(templates_.size()); }
    uint32_t fileSize() const { return fileSize_; }
    std::time_t fileTime() const { return fileTime_; }

private:
    void CompileLine(std::string_view line, ActivityLog* log);
    void SortHosts();
    struct ApplyContext {
        std::string_view hostName;
        std::string homeDir;
        int applicationsLeft;
        bool assignedAddress;
    };
    void ApplyLevel(Packet& reply, const uint8_t* record, ApplyContext& context, int depth) const;

    uint32_t fileSize_ = 0;
    std::time_t fileTime_ = 0;
    std::vector<uint8_t> records_;
    std::vector<size_t> hosts_;       // offsets into records_, sorted after the load
    std::vector<size_t> wildcards_;   // positions in hosts_ of wildcard patterns, in order
    std::vector<size_t> templates_;   // offsets, in file order
};

// The normalised text that a file's text becomes before parsing: a final
// Ctrl-Z dropped, CR LF and lone CR turned into LF, cut at the first NUL.
std::string NormaliseDataText(std::string_view raw);

// Parses an IPv4 value as the file's tags read it (0 when the value breaks
// the rule). Exposed for tests.
Ipv4 ParseTagAddress(std::string_view value);

}  // namespace servers
