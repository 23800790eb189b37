// One bootptab entry as the editor handles it, and its packed form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tabeditor {

struct BootRecord {
    std::string name;
    std::string node;         // value of "ha=" of a host, upper-cased; empty for templates
    uint32_t ip = 0;          // host order, first dotted part in the high byte; 0 = none
    std::string image;        // value of "bf="
    std::string templ;        // value of "tc=" of a host
    std::string options;      // every other field, as written, joined by ':'
    std::string description;  // comment lines in front of the entry, joined by LF

    void Clear();

    // Dotted decimal to number; 0 when invalid ("0.0.0.0" counts as invalid).
    // A valid number also becomes this record's IP number.
    uint32_t ParseIpText(std::string_view text);
    std::string FormatIpText() const;
    static std::string FormatIp(uint32_t ip);
    static uint32_t ParseIp(std::string_view text);

    // The options one to a line (CR LF between them), for display.
    std::string OptionsToLines() const;
    // The display form back to options: lines become ':'-separated fields.
    void LinesToOptions(std::string_view text);

    // Packed form: the six texts name, node, image, template, options and
    // description, each with a NUL behind it, then the IP number as four
    // bytes, least significant first.
    std::string Pack() const;
    // False when the bytes are not a packed record (too short, a text not
    // terminated); the record is then cleared.
    bool Unpack(std::string_view packed);

    bool operator==(const BootRecord&) const = default;
};

// Node addresses as the boot servers match them: at most the first 12
// characters, right-aligned in "000000000000". Used wherever two node
// addresses are compared, so 0000E8123456 and E8123456 are the same host.
std::string PaddedNode(std::string_view node);

// Text typed into a comment field in the form the file needs: CRs removed and
// every line made to begin with '#' (an empty line becomes "#"); a final line
// break adds no line. Lines stay separated by LF. Without it a typed line
// would be read back as an entry.
std::string CommentForm(std::string_view text);

}  // namespace tabeditor
