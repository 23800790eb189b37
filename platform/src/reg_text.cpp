// The REGEDIT4 text of the hive files: the format regedit exports, so people
// can read and edit the settings by hand and a regedit export can be dropped in.
//
// Reading is strict about structure (a file we cannot read exactly is refused,
// never half-understood and then rewritten) and lenient about layout: CRLF or
// LF line ends, blank lines, ';' comments, spaces around '=' and in hex lists.
#include "platform/reg.h"
#include "platform/reg_names.h"

#include <cstdio>
#include <unordered_map>

namespace reg::text {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

using names::IEquals;
using names::Lower;

std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool StartsWithI(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Up to maxDigits hex digits, the whole of s.
bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t& out) {
    if (s.empty() || s.size() > maxDigits) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// Physical lines with their numbers; a line end is LF, a CR before it is dropped.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line, size_t& number) {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end + 1;
        number = ++number_;
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

// A quoted text at the start of s: '"' ... '"' with \\ and \" escapes (regedit
// writes no others; any other backslash is kept as it stands). On success s is
// left just after the closing quote.
bool ParseQuoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') return false;
    out.clear();
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return false;
}

bool ParseHexList(std::string_view s, std::vector<uint8_t>& out, std::string& reason) {
    out.clear();
    s = TrimRight(TrimLeft(s));
    if (s.empty()) return true;
    if (s.back() == ',') s.remove_suffix(1);  // a list left open before its end
    while (true) {
        size_t comma = s.find(',');
        std::string_view item = TrimRight(TrimLeft(s.substr(0, comma)));
        uint32_t byte = 0;
        if (!ParseHexNumber(item, 2, byte)) {
            reason = "bad hex byte \"" + std::string(item.substr(0, 8)) + "\"";
            return false;
        }
        out.push_back(static_cast<uint8_t>(byte));
        if (comma == std::string_view::npos) return true;
        s.remove_prefix(comma + 1);
    }
}

class Parser {
public:
    Parser(std::string_view text, std::string_view root, std::string_view source, Document& doc)
        : lines_(text), root_(root), source_(source), doc_(doc) {}

    bool Run(std::string& error) {
        doc_.sections.clear();
        std::string_view line;
        size_t number = 0;
        bool header = false;
        while (lines_.Next(line, number)) {
            if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
            std::string_view t = TrimLeft(line);
            if (TrimRight(t).empty() || t.front() == ';') continue;
            bool ok;
            if (!header) {
                ok = TrimRight(t) == "REGEDIT4";
                if (!ok) reason_ = "not a REGEDIT4 file (the first line must be \"REGEDIT4\")";
                header = true;
            } else if (t.front() == '[') {
                ok = KeyLine(TrimRight(t));
            } else if (t.front() == '"' || t.front() == '@') {
                ok = ValueLine(t);
            } else {
                reason_ = "unexpected text";
                ok = false;
            }
            if (!ok) {
                error = std::string(source_) + ":" + std::to_string(number) + ": " + reason_;
                return false;
            }
        }
        return true;
    }

private:
    bool Fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }

    bool KeyLine(std::string_view t) {
        if (t.back() != ']') return Fail("key line without closing ']'");
        std::string_view inner = t.substr(1, t.size() - 2);
        if (!inner.empty() && inner.front() == '-')
            return Fail("a key deletion ([-...]) has no place in a settings file");
        size_t slash = inner.find('\\');
        std::string_view rootPart = inner.substr(0, slash);
        if (!IEquals(rootPart, root_)) return Fail("key outside " + std::string(root_));
        std::string_view path = slash == std::string_view::npos ? std::string_view{} : inner.substr(slash + 1);
        if (slash != std::string_view::npos) {
            if (path.empty()) return Fail("empty key name");
            size_t from = 0;
            while (true) {
                size_t next = path.find('\\', from);
                if (next == from || (next == std::string_view::npos && from == path.size()))
                    return Fail("empty key name");
                if (next == std::string_view::npos) break;
                from = next + 1;
            }
        }
        // A key named twice is one key, as an import of the file would make it.
        auto [it, added] = sectionIndex_.try_emplace(Folded(path), doc_.sections.size());
        if (added) {
            doc_.sections.push_back(Section{std::string(path), {}});
            valueIndex_.emplace_back();
        }
        current_ = static_cast<long>(it->second);
        return true;
    }

    bool ValueLine(std::string_view t) {
        if (current_ < 0) return Fail("value before the first key");
        Value v;
        if (t.front() == '@') {
            t.remove_prefix(1);
        } else if (!ParseQuoted(t, v.name)) {
            return Fail("value name without closing quote");
        }
        t = TrimLeft(t);
        if (t.empty() || t.front() != '=') return Fail("'=' expected after the value name");
        t = TrimLeft(t.substr(1));
        if (!ValueData(t, v)) return false;
        auto& values = doc_.sections[static_cast<size_t>(current_)].values;
        auto [it, added] = valueIndex_[static_cast<size_t>(current_)].try_emplace(Folded(v.name), values.size());
        if (!added) {  // the last one counts, as on import
            values[it->second].type = v.type;
            values[it->second].data = std::move(v.data);
            return true;
        }
        values.push_back(std::move(v));
        return true;
    }

    bool ValueData(std::string_view t, Value& v) {
        if (!t.empty() && t.front() == '"') {
            std::string s;
            if (!ParseQuoted(t, s)) return Fail("string without closing quote");
            if (!TrimRight(t).empty()) return Fail("text after the closing quote");
            v.type = REG_SZ;
            v.data.assign(s.begin(), s.end());
            v.data.push_back(0);
            return true;
        }
        if (StartsWithI(t, "dword:")) {
            uint32_t d = 0;
            if (!ParseHexNumber(TrimRight(t.substr(6)), 8, d)) return Fail("bad dword (1 to 8 hex digits)");
            v.type = REG_DWORD;
            v.data = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
                      static_cast<uint8_t>(d >> 24)};
            return true;
        }
        if (StartsWithI(t, "hex")) return HexData(t.substr(3), v);
        if (!t.empty() && t.front() == '-') return Fail("a value deletion (=-) has no place in a settings file");
        return Fail("unknown value type");
    }

    bool HexData(std::string_view t, Value& v) {
        v.type = REG_BINARY;
        if (!t.empty() && t.front() == '(') {
            size_t close = t.find(')');
            if (close == std::string_view::npos || !ParseHexNumber(t.substr(1, close - 1), 8, v.type))
                return Fail("bad hex(type)");
            t.remove_prefix(close + 1);
        }
        if (t.empty() || t.front() != ':') return Fail("':' expected after hex");
        t.remove_prefix(1);
        // Long data goes on over lines that end in '\'.
        std::string list;
        std::string_view piece = TrimRight(t);
        while (!piece.empty() && piece.back() == '\\') {
            piece.remove_suffix(1);
            list.append(piece);
            std::string_view next;
            size_t number = 0;
            if (!lines_.Next(next, number)) {
                piece = {};
                break;
            }
            piece = TrimRight(TrimLeft(next));
        }
        list.append(piece);
        std::string reason;
        if (!ParseHexList(list, v.data, reason)) return Fail(reason);
        return true;
    }

    Lines lines_;
    std::string_view root_;
    std::string_view source_;
    Document& doc_;
    long current_ = -1;
    std::string reason_;
    // Folded names to positions, so repeated names merge without a quadratic search.
    std::unordered_map<std::string, size_t> sectionIndex_;
    std::vector<std::unordered_map<std::string, size_t>> valueIndex_;
};

void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// A REG_SZ goes out as "text" only when reading that back gives the same bytes:
// one NUL at the end and no NUL, CR or LF before it. Anything else is written
// as hex(1) so nothing is lost.
bool PlainString(const Value& v) {
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i) {
        uint8_t c = v.data[i];
        if (c == 0 || c == '\r' || c == '\n') return false;
    }
    return true;
}

// regedit's layout: "xx," per byte; after a comma that brings the line to 77
// columns or more, "\" ends the line and the next one starts with two spaces.
void AppendHex(std::string& out, size_t lineStart, const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    size_t column = out.size() - lineStart;
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
        if (i + 1 == data.size()) break;
        out.push_back(',');
        column += 3;
        if (column >= 77) {
            out.append("\\\n  ");
            column = 2;
        }
    }
}

}  // namespace

bool Parse(std::string_view text, std::string_view root, std::string_view source, Document& doc,
           std::string& error) {
    Parser p(text, root, source, doc);
    if (p.Run(error)) return true;
    doc.sections.clear();
    return false;
}

std::string FormatValue(const Value& v) {
    std::string out;
    if (v.name.empty()) {
        out = "@";
    } else {
        AppendQuoted(out, v.name);
    }
    out.push_back('=');
    if (PlainString(v)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out.append(buf);
    } else {
        if (v.type == REG_BINARY) {
            out.append("hex:");
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out.append(buf);
        }
        AppendHex(out, 0, v.data);
    }
    return out;
}

std::string Write(const Document& doc, std::string_view root) {
    std::string out = "REGEDIT4\n\n";
    for (const auto& section : doc.sections) {
        out.push_back('[');
        out.append(root);
        if (!section.path.empty()) {
            out.push_back('\\');
            out.append(section.path);
        }
        out.append("]\n");
        for (const auto& v : section.values) {
            out.append(FormatValue(v));
            out.push_back('\n');
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace reg::text
