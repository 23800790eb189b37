#include "tabeditor/boot_record.h"

#include <cstdio>

namespace tabeditor {

void BootRecord::Clear() { *this = BootRecord{}; }

namespace {

// One dotted part read as C's string-to-integer conversion reads it: leading
// blanks and a sign, then digits up to the first other character; an empty
// part reads 0. The caller has bounded the whole text to 15 characters, so
// the value cannot overflow.
long long ReadPart(std::string_view part) {
    size_t i = 0;
    while (i < part.size() && (part[i] == ' ' || (part[i] >= '\t' && part[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    long long value = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) value = value * 10 + (part[i] - '0');
    return negative ? -value : value;
}

}  // namespace

uint32_t BootRecord::ParseIp(std::string_view text) {
    if (text.size() > 15 || text.find('.') == std::string_view::npos) return 0;
    // Each part ends at a dot; a dot is added at the end, so "a.b.c.d" has four.
    std::string withDot(text);
    withDot += '.';
    uint32_t result = 0;
    size_t start = 0;
    int parts = 0;
    for (size_t dot; parts < 4 && (dot = withDot.find('.', start)) != std::string::npos; start = dot + 1) {
        long long v = ReadPart(std::string_view(withDot).substr(start, dot - start));
        if (v < 0 || v > 255) return 0;
        result = (result << 8) | static_cast<uint32_t>(v);
        ++parts;
    }
    return parts == 4 ? result : 0;
}

uint32_t BootRecord::ParseIpText(std::string_view text) {
    uint32_t v = ParseIp(text);
    if (v != 0) ip = v;
    return v;
}

std::string BootRecord::FormatIp(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

std::string BootRecord::FormatIpText() const { return FormatIp(ip); }

std::string BootRecord::OptionsToLines() const {
    std::string out;
    out.reserve(options.size() + 16);
    for (char c : options) {
        if (c == ':')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

void BootRecord::LinesToOptions(std::string_view text) {
    auto edge = [](char c) { return c == '\n' || c == '\r' || c == ' '; };
    while (!text.empty() && edge(text.front())) text.remove_prefix(1);
    while (!text.empty() && edge(text.back())) text.remove_suffix(1);
    std::string out;
    bool lineStart = false;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') c = ':';
        if (c == ':') {
            if (out.empty() || out.back() != ':') out += ':';
            lineStart = true;
            continue;
        }
        // The reader skips blanks in front of every field, so an indented line
        // is stored without its indent; the text then reads back the same.
        if (lineStart && c == ' ') continue;
        lineStart = false;
        out += c;
    }
    options = std::move(out);
}

std::string BootRecord::Pack() const {
    std::string out;
    out.reserve(name.size() + node.size() + image.size() + templ.size() + options.size() +
                description.size() + 10);
    for (const std::string* s : {&name, &node, &image, &templ, &options, &description}) {
        out += *s;
        out += '\0';
    }
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((ip >> shift) & 0xFF);
    return out;
}

bool BootRecord::Unpack(std::string_view packed) {
    Clear();
    BootRecord r;
    size_t pos = 0;
    for (std::string* s : {&r.name, &r.node, &r.image, &r.templ, &r.options, &r.description}) {
        size_t nul = packed.find('\0', pos);
        if (nul == std::string_view::npos) return false;
        s->assign(packed.substr(pos, nul - pos));
        pos = nul + 1;
    }
    if (packed.size() - pos < 4) return false;
    for (int i = 0; i < 4; ++i) r.ip |= static_cast<uint32_t>(static_cast<uint8_t>(packed[pos + i])) << (8 * i);
    *this = std::move(r);
    return true;
}

std::string PaddedNode(std::string_view node) {
    node = node.substr(0, 12);
    std::string out(12 - node.size(), '0');
    out += node;
    return out;
}

std::string CommentForm(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') continue;
        if (lineStart) {
            if (c != '#') out += '#';
            lineStart = false;
        }
        out += c;
        // A line break that ends the text opens no further line: the loop
        // ends before a '#' is put behind it.
        if (c == '\n') lineStart = true;
    }
    return out;
}

}  // namespace tabeditor
