// The REGEDIT4 text: what regedit writes reads back and is written out again
// byte for byte; what is not a settings file is refused with file and line.
#include "platform/reg.h"

#include <gtest/gtest.h>

using reg::text::Document;

namespace {

// As regedit exports it (line ends aside): escapes, dword, long hex wrapped
// with "\" and two-space continuation lines, empty values, the default value,
// and types regedit writes as hex(N).
const char kSample[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\BOOTP]\n"
    "@=\"Default text\"\n"
    "\"Data file\"=\"C:\\\\Ovalgate\\\\bootptab\"\n"
    "\"Quote\"=\"say \\\"hi\\\" to \\\\\\\\server\\\\share\"\n"
    "\"Log size\"=dword:0000000a\n"
    "\"Adapter0\"=hex:c0,a8,00,01\n"
    "\"Empty\"=\"\"\n"
    "\"NoBytes\"=hex:\n"
    "\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\n"
    "  2f,30\n"
    "\"EventMessageFile\"=hex(2):25,53,79,73,00\n"
    "\"Multi\"=hex(7):61,00,62,00,00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\BOOTP\\Empty key]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\PXE]\n"
    "\"Proxy\"=\"No\"\n"
    "\n";

// Parses text that is meant to be good. A failure is recorded with EXPECT_TRUE, since ASSERT
// cannot be used in a function that returns a value. The caller therefore goes on with whatever
// the document holds, and has to check sizes with ASSERT before indexing.
Document MustParse(std::string_view text) {
    Document doc;
    std::string error;
    EXPECT_TRUE(reg::text::Parse(text, "HKEY_LOCAL_MACHINE", "t.reg", doc, error)) << error;
    return doc;
}

}  // namespace

TEST(RegText, RegeditExportReadsBackAndWritesIdentically) {
    Document doc = MustParse(kSample);
    // A key without values still counts as a section: "Empty key" is the second of the three.
    ASSERT_EQ(doc.sections.size(), 3u);
    const auto& v = doc.sections[0].values;
    ASSERT_EQ(v.size(), 10u);
    // The default value, written as @, is held under the empty name.
    EXPECT_EQ(v[0].name, "");
    std::string quote(v[2].data.begin(), v[2].data.end());
    // The stored bytes include the closing NUL, so it is added here by hand. Four backslashes in
    // the file stand for two in the data.
    EXPECT_EQ(quote, std::string("say \"hi\" to \\\\server\\share") + '\0');
    EXPECT_EQ(v[3].type, reg::REG_DWORD);
    // A dword is kept as four bytes, lowest first: 0000000a becomes 10, 0, 0, 0.
    EXPECT_EQ(v[3].data, (std::vector<uint8_t>{10, 0, 0, 0}));
    EXPECT_EQ(v[5].data, std::vector<uint8_t>{0});  // "" is the NUL alone
    EXPECT_TRUE(v[6].data.empty());
    // The bytes run from 00 to 30 hex, which makes 0x31 of them, joined from one line and its two
    // continuations.
    EXPECT_EQ(v[7].data.size(), 0x31u);
    EXPECT_EQ(v[7].data[0x30], 0x30);
    EXPECT_EQ(v[8].type, reg::REG_EXPAND_SZ);
    EXPECT_EQ(v[9].type, reg::REG_MULTI_SZ);
    EXPECT_EQ(reg::text::Write(doc, "HKEY_LOCAL_MACHINE"), kSample);
}

TEST(RegText, CrlfAndLayoutFreedomReadTheSame) {
    std::string crlf;
    for (char c : std::string(kSample)) {
        // The CR also lands between a continuation's backslash and its LF, so wrapped hex is
        // covered too.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(MustParse(crlf), MustParse(kSample));
    // Covers a byte order mark, a comment line, a root in lower case, spaces around = and the
    // commas, a one-digit dword, and a hex list whose last continuation is an empty line and adds
    // no byte.
    Document loose = MustParse(
        "\xEF\xBB\xBFREGEDIT4\n; a comment\n[hkey_local_machine\\A]\n\"x\" = dword:A\n\"b\"=hex: 1 , FF ,\\\n\n");
    ASSERT_EQ(loose.sections.size(), 1u);
    EXPECT_EQ(loose.sections[0].values[0].data, (std::vector<uint8_t>{10, 0, 0, 0}));
    EXPECT_EQ(loose.sections[0].values[1].data, (std::vector<uint8_t>{1, 0xff}));
}

TEST(RegText, RepeatedKeysAndValuesMergeAsOnImport) {
    Document doc = MustParse("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\a]\n\"V\"=\"2\"\n");
    ASSERT_EQ(doc.sections.size(), 1u);
    ASSERT_EQ(doc.sections[0].values.size(), 1u);
    // The first spelling of the name stays while the later data wins: "v" now holds "2" and its
    // NUL.
    EXPECT_EQ(doc.sections[0].values[0].name, "v");
    EXPECT_EQ(doc.sections[0].values[0].data, (std::vector<uint8_t>{'2', 0}));
}

TEST(RegText, StringsThatQuotesCannotCarryGoOutAsHex) {
    // Quotes imply exactly one NUL, at the end, and dword: implies four bytes. None of these
    // values would come back the same from those forms. The section path leaves out the root,
    // which Write is given separately.
    Document doc;
    doc.sections.push_back({"K",
                            {{"nonul", reg::REG_SZ, {'a', 'b'}},
                             {"inner", reg::REG_SZ, {'a', 0, 'b', 0}},
                             {"lf", reg::REG_SZ, {'a', '\n', 0}},
                             {"zero", reg::REG_SZ, {}},
                             {"short", reg::REG_DWORD, {1, 2}}}});
    std::string text = reg::text::Write(doc, "HKEY_LOCAL_MACHINE");
    EXPECT_NE(text.find("\"nonul\"=hex(1):61,62\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"short\"=hex(4):01,02\n"), std::string::npos) << text;
    // The round trip also checks the three values whose text is not searched for above.
    EXPECT_EQ(MustParse(text), doc);
}

TEST(RegText, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* where;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\A]\n", "t.reg:1: not a REGEDIT4"},
        {"REGEDIT4\n\"v\"=\"x\"\n", "t.reg:2: value before"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", "t.reg:2: key line"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", "t.reg:2: key outside"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "t.reg:2: empty key"},
        {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n", "t.reg:2: a key deletion"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=-\n", "t.reg:3: a value deletion"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\n\"v\"=\"open\n", "t.reg:4: string without"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\" y\n", "t.reg:3: text after"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n", "t.reg:3: bad dword"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,,02\n", "t.reg:3: bad hex byte"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:100\n", "t.reg:3: bad hex byte"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(zz):00\n", "t.reg:3: bad hex(type)"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=word:1\n", "t.reg:3: unknown value type"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nv=1\n", "t.reg:3: unexpected text"},
    };
    for (const auto& c : cases) {
        // A fresh document and error for each case keep one case's result from passing for the
        // next.
        Document doc;
        std::string error;
        EXPECT_FALSE(reg::text::Parse(c.text, "HKEY_LOCAL_MACHINE", "t.reg", doc, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << "got \"" << error << "\" for " << c.text;
    }
}
