#include "servers/bootptab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

namespace servers {

namespace {

// The tags in table order: the code of a tag is its index + 1.
constexpr const char* kTags[] = {"hd=", "bf=", "cs=", "ds=", "gw=", "im=", "ip=",
                                 "lg=", "lp=", "sm=", "tc=", "to=", "ts=", "bs=", "dn="};
constexpr size_t kPatternSize = 13;   // 12 characters and a NUL
constexpr size_t kMaxText = 255;      // template names, host names, option data

enum class ValueKind { Text, Address, Number };

ValueKind KindOf(uint8_t code) {
    switch (code) {
    case kHomeDir: case kBootFile: case kTemplate: case kDomainName: return ValueKind::Text;
    case kTimeOffset: return ValueKind::Number;
    default: return ValueKind::Address;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// C's strtol on a piece of text: leading white space, a sign, then digits in
// the base; no digits gives 0. Saturates instead of overflowing.
long long CToInteger(std::string_view text, int base) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const int c = static_cast<unsigned char>(text[i]);
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        if (value < (LLONG_MAX - digit) / base) value = value * base + digit;
        else value = LLONG_MAX / 2;   // far out of any range the callers accept
    }
    return negative ? -value : value;
}

void PutText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void PutU32(std::vector<uint8_t>& out, uint32_t networkOrderValue) {
    uint8_t b[4];
    std::memcpy(b, &networkOrderValue, 4);
    out.insert(out.end(), b, b + 4);
}

std::string_view CString(const uint8_t* p) {
    return {reinterpret_cast<const char*>(p), std::strlen(reinterpret_cast<const char*>(p))};
}

// A generic option field Tnnn=value: the option number from the three
// characters after 'T', then a quoted text or a list of hexadecimal bytes.
void CompileGeneric(std::string_view field, std::vector<uint8_t>& out) {
    const long long number = CToInteger(field.substr(1, 3), 10);
    const uint8_t code = static_cast<uint8_t>(number & 0xFF);
    // PAD and END carry no length byte on the wire: writing them as options
    // would corrupt the reply, so they are ignored.
    if (code == 0 || code == 255) return;
    const std::string_view value = field.substr(5);
    std::vector<uint8_t> data;
    if (!value.empty() && value.front() == '"' && (value.size() == 1 || value.back() == '"')) {
        // A quoted text; a lone '"' is an empty text.
        if (value.size() >= 2) data.assign(value.begin() + 1, value.end() - 1);
    } else {
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string_view::npos) comma = value.size();
            const std::string_view piece = value.substr(start, comma - start);
            if (!piece.empty()) data.push_back(static_cast<uint8_t>(CToInteger(piece, 16) & 0xFF));
            start = comma + 1;
        }
    }
    // The length travels in one byte: longer data keeps its first 255 bytes.
    if (data.size() > kMaxText) data.resize(kMaxText);
    out.push_back(kGeneric);
    out.push_back(code);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// Joins one logical line from pos: TABs dropped, the two continuation forms
// applied. Leaves pos after the line.
std::string JoinLogicalLine(std::string_view text, size_t& pos) {
    std::string line;
    for (;;) {
        while (pos < text.size() && text[pos] != '\n') {
            const char c = text[pos];
            if (c == '\t') { ++pos; continue; }
            if (c == '\\' && (pos + 1 == text.size() || text[pos + 1] == '\n')) {
                // Form 1: the '\' and every line end, blank, TAB and ':' after it go.
                ++pos;
                while (pos < text.size() &&
                       (text[pos] == '\n' || IsBlank(text[pos]) || text[pos] == ':'))
                    ++pos;
                continue;
            }
            line.push_back(c);
            ++pos;
        }
        // Form 2: a ':' after line ends and blanks goes on with the entry.
        size_t next = pos;
        while (next < text.size() && (text[next] == '\n' || IsBlank(text[next]))) ++next;
        if (next < text.size() && text[next] == ':') {
            if (!line.empty() && line.back() == ':') ++next;   // no empty field
            pos = next;
            continue;
        }
        return line;
    }
}

}  // namespace

std::string NormaliseDataText(std::string_view raw) {
    if (const size_t nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    if (!raw.empty() && raw.back() == 26) raw.remove_suffix(1);
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text.push_back(raw[i]);
        }
    }
    return text;
}

Ipv4 ParseTagAddress(std::string_view value) {
    if (value.size() > 15) return 0;
    uint8_t bytes[4];
    int count = 0;
    size_t start = 0;
    while (start <= value.size() && count < 4) {
        size_t dot = value.find('.', start);
        if (dot == std::string_view::npos) dot = value.size();
        const std::string_view piece = value.substr(start, dot - start);
        start = dot + 1;
        if (piece.empty()) continue;
        const long long n = CToInteger(piece, 10);
        if (n < 0 || n > 255) return 0;
        bytes[count++] = static_cast<uint8_t>(n);
    }
    if (count < 4) return 0;
    return MakeIpv4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

void BootpTable::Free() {
    records_.clear();
    records_.shrink_to_fit();
    hosts_.clear();
    wildcards_.clear();
    hosts_.shrink_to_fit();
    templates_.clear();
    templates_.shrink_to_fit();
    fileSize_ = 0;
    fileTime_ = 0;
}

bool BootpTable::Load(const std::string& path, ActivityLog& log) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the server
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxDataFileSize) {
        ::close(fd);
        return false;
    }
    // The whole file is read, so a logical line may be of any length.
    std::string raw;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        raw.append(chunk, static_cast<size_t>(n));
        if (raw.size() > kMaxDataFileSize) {
            ::close(fd);
            return false;
        }
    }
    ::fstat(fd, &st);
    ::close(fd);

    Free();
    fileSize_ = static_cast<uint32_t>(raw.size());
    fileTime_ = st.st_mtim.tv_sec;
    Compile(raw, &log);
    log.Write(log.Stamp() + " - Data file: " + path + " (" +
              FormatFileTime(fileTime_) + ")");
    log.Write(log.Stamp() + " - Data read: " + std::to_string(hostCount()) +
              " hosts, " + std::to_string(templateCount()) + " templates");
    return true;
}

void BootpTable::Compile(std::string_view raw, ActivityLog* log) {
    const std::string text = NormaliseDataText(raw);
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\n' || IsBlank(c)) {
            ++pos;
        } else if (c == '#') {
            while (pos < text.size() && text[pos] != '\n') ++pos;
        } else {
            CompileLine(JoinLogicalLine(text, pos), log);
        }
    }
    SortHosts();
}

void BootpTable::CompileLine(std::string_view line, ActivityLog* log) {
    if (line.empty()) return;
    if (line[0] == ':' || (line.size() >= 3 && line[2] == '=')) {
        if (log) log->Write("Error, bad line format: \"" + std::string(line.substr(0, 20)) + "\"");
        return;
    }
    if (line.back() == ':') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;

    // The node address: the first "ha=" anywhere in the line, name included.
    char pattern[kPatternSize] = {};
    bool isHost = false;
    if (const size_t ha = line.find("ha="); ha != std::string_view::npos) {
        std::string_view value = line.substr(ha + 3);
        value = value.substr(0, value.find(':'));
        if (!value.empty()) {
            value = value.substr(0, 12);
            std::memset(pattern, '0', 12);
            for (size_t i = 0; i < value.size(); ++i) {
                char d = static_cast<char>(std::toupper(static_cast<unsigned char>(value[i])));
                if (d == '?') d = '_';
                pattern[12 - value.size() + i] = d;
            }
            isHost = true;
        }
    }

    const size_t offset = records_.size();
    records_.insert(records_.end(), pattern, pattern + kPatternSize);
    PutText(records_, line.substr(0, colon));

    size_t start = colon + 1;
    while (start <= line.size()) {
        size_t end = line.find(':', start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view field = line.substr(start, end - start);
        start = end + 1;
        while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);

        if (field.size() >= 3 && field[2] == '=') {
            const auto tag = field.substr(0, 3);
            for (uint8_t i = 0; i < std::size(kTags); ++i) {
                if (tag != kTags[i]) continue;
                const uint8_t code = i + 1;
                const std::string_view value = field.substr(3);
                records_.push_back(code);
                switch (KindOf(code)) {
                case ValueKind::Text: PutText(records_, value); break;
                case ValueKind::Address: PutU32(records_, ParseTagAddress(value)); break;
                case ValueKind::Number: {
                    // A 32-bit signed offset, saturated as a 32-bit strtol would be.
                    long long n = std::clamp<long long>(CToInteger(value, 10), INT32_MIN, INT32_MAX);
                    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(n));
                    const uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
                    records_.insert(records_.end(), b, b + 4);
                    break;
                }
                }
                break;
            }
        } else if (field == "hn") {
            records_.push_back(kHostName);
        } else if (field.size() >= 5 && (field[0] == 'T' || field[0] == 't') && field[4] == '=') {
            CompileGeneric(field, records_);
        }
    }
    records_.push_back(0);
    (isHost ? hosts_ : templates_).push_back(offset);
}

std::string_view BootpTable::RecordPattern(const uint8_t* record) {
    return {reinterpret_cast<const char*>(record), 12};
}

std::string_view BootpTable::RecordName(const uint8_t* record) {
    return CString(record + kPatternSize);
}

// Ascending by pattern as unsigned bytes, so a digit sorts before a letter and
// both before the wildcard '_': an exact address is met before a wildcard one.
// The partition scheme fixes the order of equal patterns, and with it which of
// two identical addresses answers. Ranges go on an explicit stack, so a
// hostile file cannot exhaust the call stack.
void BootpTable::SortHosts() {
    auto less = [this](size_t a, size_t b) {
        return std::memcmp(records_.data() + hosts_[a], records_.data() + hosts_[b], 12) < 0;
    };
    std::vector<std::pair<size_t, size_t>> ranges;
    if (hosts_.size() > 1) ranges.emplace_back(0, hosts_.size() - 1);
    while (!ranges.empty()) {
        auto [lo, hi] = ranges.back();
        ranges.pop_back();
        while (lo < hi) {
            std::swap(hosts_[lo], hosts_[(lo + hi) / 2]);
            size_t i = lo;
            for (size_t j = lo + 1; j <= hi; ++j)
                if (less(j, lo)) std::swap(hosts_[++i], hosts_[j]);
            std::swap(hosts_[lo], hosts_[i]);
            if (i > lo + 1) ranges.emplace_back(lo, i - 1);
            lo = i + 1;
        }
    }
    for (size_t position = 0; position < hosts_.size(); ++position) {
        const uint8_t* pattern = records_.data() + hosts_[position];
        if (std::memchr(pattern, '_', 12)) wildcards_.push_back(position);
    }
}

const uint8_t* BootpTable::FindHost(const uint8_t* chaddr) const {
    static const char digits[] = "0123456789ABCDEF";
    uint8_t text[12];
    for (size_t i = 0; i < 6; ++i) {
        text[2 * i] = static_cast<uint8_t>(digits[chaddr[i] >> 4]);
        text[2 * i + 1] = static_cast<uint8_t>(digits[chaddr[i] & 15]);
    }
    // The answer is the first matching pattern in sorted order. An exact
    // pattern equal to the address is found by binary search (the first of
    // equal ones); only the wildcard patterns in front of it need a look.
    const uint8_t* base = records_.data();
    auto exact = std::lower_bound(hosts_.begin(), hosts_.end(), text, [base](size_t offset, const uint8_t* key) {
        return std::memcmp(base + offset, key, 12) < 0;
    });
    size_t best = hosts_.size();
    if (exact != hosts_.end() && std::memcmp(base + *exact, text, 12) == 0)
        best = static_cast<size_t>(exact - hosts_.begin());
    for (size_t position : wildcards_) {
        if (position >= best) break;
        const uint8_t* record = base + hosts_[position];
        bool match = true;
        for (size_t i = 0; i < 12 && match; ++i) match = record[i] == '_' || record[i] == text[i];
        if (match) return record;
    }
    return best < hosts_.size() ? base + hosts_[best] : nullptr;
}

const uint8_t* BootpTable::FindTemplate(std::string_view name) const {
    name = name.substr(0, kMaxText);
    for (size_t offset : templates_) {
        const uint8_t* record = records_.data() + offset;
        const std::string_view candidate = RecordName(record);
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return record;
    }
    return nullptr;
}

size_t BootpTable::ApplyRecord(Packet& reply, const uint8_t* host, bool* assignedAddress) const {
    ApplyContext context{RecordName(host), {}, kMaxTemplateApplications, false};
    ApplyLevel(reply, host, context, 0);
    if (assignedAddress) *assignedAddress = context.assignedAddress;
    return reply.ReplyLength();
}

void BootpTable::ApplyLevel(Packet& reply, const uint8_t* record, ApplyContext& context, int depth) const {
    // Option numbers of the tags that append a four-byte option.
    auto optionOf = [](uint8_t code) -> uint8_t {
        switch (code) {
        case kSubnetMask: return 1;
        case kTimeOffset: return 2;
        case kTimeServer: return 4;
        case kDnsServer: return 6;
        case kLogServer: return 7;
        case kCookieServer: return 8;
        case kLprServer: return 9;
        case kImpressServer: return 10;
        default: return 0;
        }
    };
    const uint8_t* p = record + kPatternSize;
    p += std::strlen(reinterpret_cast<const char*>(p)) + 1;
    std::string_view bootFile;
    bool hasBootFile = false;
    while (*p != 0) {
        const uint8_t code = *p++;
        if (code == kGeneric) {
            const uint8_t option = p[0], length = p[1];
            reply.AppendOption(option, length, p + 2);
            p += 2 + length;
            continue;
        }
        if (code == kHostName) {
            std::string_view name = context.hostName.substr(0, context.hostName.find('.')).substr(0, kMaxText);
            reply.AppendOption(12, static_cast<uint8_t>(name.size()),
                               reinterpret_cast<const uint8_t*>(name.data()));
            continue;
        }
        if (KindOf(code) == ValueKind::Text) {
            const std::string_view text = CString(p);
            p += text.size() + 1;
            switch (code) {
            case kHomeDir: context.homeDir.assign(text); break;
            case kBootFile: bootFile = text; hasBootFile = true; break;
            case kDomainName: {
                const std::string_view data = text.substr(0, kMaxText);
                reply.AppendOption(15, static_cast<uint8_t>(data.size()),
                                   reinterpret_cast<const uint8_t*>(data.data()));
                break;
            }
            case kTemplate:
                if (depth < kMaxTemplateDepth && context.applicationsLeft > 0) {
                    if (const uint8_t* t = FindTemplate(text)) {
                        --context.applicationsLeft;
                        ApplyLevel(reply, t, context, depth + 1);
                    }
                }
                break;
            }
            continue;
        }
        // Four bytes of address or number, already in network order.
        Ipv4 value;
        std::memcpy(&value, p, 4);
        p += 4;
        switch (code) {
        case kIpAddress:
            reply.SetAddress(off::yiaddr, value);
            context.assignedAddress = true;
            break;
        case kGateway: reply.SetAddress(off::giaddr, value); break;
        case kBootServer: reply.SetAddress(off::siaddr, value); break;
        default: reply.AppendOption(optionOf(code), 4, p - 4); break;
        }
    }
    if (hasBootFile) {
        // The file field holds 127 characters and a NUL; a longer path is cut.
        reply.SetText(off::file, off::fileSize, context.homeDir + std::string(bootFile));
    }
}

}  // namespace servers
