// The editor's dialect of the bootptab file, text level: normalising,
// parsing one entry line, formatting one record.
#include "tabeditor/editor_doc.h"

namespace tabeditor {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    return s;
}

std::string WithoutTabs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t') out += c;
    return out;
}

void TrimBlanksRight(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

bool EndsWithContinuation(const std::string& s) {
    return s.size() >= 2 && s[s.size() - 2] == ':' && s.back() == '\\';
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string NormaliseBootptabText(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string out;
    out.reserve(bytes.size() + 1);
    std::string logical;  // an entry being joined from ":\" continuation lines
    bool continuing = false;

    auto line = [&](std::string_view raw) {
        if (!continuing) {
            std::string_view s = TrimLeft(raw);
            if (!s.empty() && s.front() == '#') {
                // A comment keeps its TABs and is never joined with the next
                // line, whatever it ends with.
                std::string c(s);
                TrimBlanksRight(c);
                out += c;
                out += '\n';
                return;
            }
            logical = WithoutTabs(s);
        } else {
            std::string part = WithoutTabs(raw);
            std::string_view p = TrimLeft(part);
            // "name:\" followed by ":ha=..." must not give an empty field.
            if (!p.empty() && p.front() == ':') p.remove_prefix(1);
            logical += p;
        }
        TrimBlanksRight(logical);
        continuing = EndsWithContinuation(logical);
        if (continuing) {
            logical.pop_back();
            return;
        }
        out += logical;
        out += '\n';
        logical.clear();
    };

    // LF, CR LF and a lone CR each end a line, as the servers read the file.
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r') continue;
        line(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) line(bytes.substr(start));
    if (continuing) out += logical + '\n';
    return out;
}

LineKind ParseBootptabLine(std::string_view line, BootRecord& record, EditorUi* ui) {
    record.Clear();
    if (!line.empty() && line.front() == ':') {
        if (ui)
            ui->Message("Error reading file: Unnamed host found.\n" + std::string(line) +
                            "\n\nThis error can occur if the previous line is missing a continuation "
                            "character \"\\\".",
                        MsgIcon::Error, 10, kProgramName);
        return LineKind::Error;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        if (ui)
            ui->Message("Error reading file: Missing colon on line.\n" + std::string(line), MsgIcon::Error, 11,
                        kProgramName);
        return LineKind::Error;
    }
    record.name.assign(line.substr(0, colon));

    std::vector<std::string_view> fields;
    for (size_t pos = colon + 1;;) {
        while (pos < line.size() && (Blank(line[pos]) || line[pos] == ':')) ++pos;
        if (pos >= line.size()) break;
        size_t end = line.find(':', pos);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    auto tagged = [](std::string_view f, const char* tag) {
        return f.size() >= 3 && f[2] == '=' && f[0] == tag[0] && f[1] == tag[1];
    };

    // As the boot servers decide it: the first "ha=" field names the host, and
    // an entry whose first "ha=" is empty is a template.
    bool host = false;
    for (std::string_view f : fields)
        if (tagged(f, "ha")) {
            host = f.size() > 3;
            break;
        }

    bool haSeen = false, tcSeen = false;
    auto toOptions = [&](std::string_view f) {
        if (!record.options.empty()) record.options += ':';
        record.options += f;
    };
    for (std::string_view f : fields) {
        std::string_view value = f.size() >= 3 ? f.substr(3) : std::string_view{};
        if (tagged(f, "ha") && host && !haSeen) {
            haSeen = true;
            for (char c : value) record.node += Upper(c);
        } else if (tagged(f, "bf")) {
            record.image.assign(value);
        } else if (tagged(f, "tc") && host && !tcSeen && f.size() > 3) {
            // Further "tc=" fields include further templates in the servers,
            // and an empty one includes nothing; they stay among the options.
            tcSeen = true;
            record.templ.assign(value);
        } else if (tagged(f, "ip") && host) {
            if (record.ParseIpText(value) == 0 && ui)
                ui->Message("Error:\nInvalid IP number for host \"" + record.name +
                                "\".\nThe IP number of this host will be set to 0.0.0.0.\nUse the \"Check for "
                                "Errors\" function, checking for \"Missing IP numbers\" to locate this host and "
                                "assign it a valid IP number.",
                            MsgIcon::Error, 0, kProgramName);
        } else {
            toOptions(f);
        }
    }
    return host ? LineKind::Host : LineKind::Template;
}

std::string FormatRecord(const BootRecord& r, bool multiLine, std::string_view eol) {
    std::vector<std::string> fields;
    if (!r.templ.empty()) fields.push_back("tc=" + r.templ);
    // The servers take the first "ha=" of a line as the node address, so when
    // the options hold one too, the host's own goes in front of them.
    bool nodeFirst = r.options.find("ha=") != std::string::npos;
    if (nodeFirst && !r.node.empty()) fields.push_back("ha=" + r.node);
    if (!r.options.empty()) {
        if (multiLine) {
            size_t start = 0;
            for (size_t c; (c = r.options.find(':', start)) != std::string::npos; start = c + 1)
                fields.push_back(r.options.substr(start, c - start));
            fields.push_back(r.options.substr(start));
        } else {
            fields.push_back(r.options);
        }
    }
    if (!nodeFirst && !r.node.empty()) fields.push_back("ha=" + r.node);
    if (r.ip != 0) fields.push_back("ip=" + r.FormatIpText());
    if (!r.image.empty()) fields.push_back("bf=" + r.image);

    std::string out;
    if (!r.description.empty()) {
        // Stored with LF between its lines; written with the file's line end.
        for (char c : r.description) {
            if (c == '\n')
                out += eol;
            else
                out += c;
        }
        out += eol;
    }
    out += r.name;
    out += ':';
    if (!multiLine) {
        for (const std::string& f : fields) {
            out += f;
            out += ':';
        }
        out += eol;
        return out;
    }
    std::string indent(r.name.size() + 1, ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += '\\';
            out += eol;
            out += indent;
        }
        out += fields[i];
        out += ':';
    }
    out += eol;
    out += eol;
    return out;
}

}  // namespace tabeditor
