/*
 * Checks the way from bootptab text to records and back. Text is first normalised into plain
 * lines, each line is parsed into a record, and a document sorts the records into templates and
 * hosts and keeps the comments around them. Writing turns this back into text with one kind of
 * line end. The last tests tie both directions together: what was written must read back as the
 * same records and then be written again byte for byte.
 */
#include "tabeditor/editor_doc.h"
#include "test_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tabeditor;
using tabeditor::test::Ip;
using tabeditor::test::RecordingUi;

namespace {

struct Parsed {
    LineKind kind;
    BootRecord record;
    std::vector<std::string> messages;
};

// Collects the messages along with the result, so a test can check the kind, the record and the
// complaints of one line together.
Parsed Parse(std::string_view line) {
    RecordingUi ui;
    Parsed p;
    p.kind = ParseBootptabLine(line, p.record, &ui);
    for (auto& m : ui.messages) p.messages.push_back(m.text);
    return p;
}

// Unpacks each row, so two lists compare by the contents of their records and not by how they are
// stored.
std::vector<BootRecord> All(const CRecordList& list) {
    std::vector<BootRecord> v;
    for (int i = 0; i < list.count(); ++i) v.push_back(list.At(i));
    return v;
}

std::string Slurp(const std::filesystem::path& p) {
    // Binary mode keeps CR LF as it stands in the file; a translated line end would change what
    // the reader is given.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path CorpusDir() {
    // Without the environment variable the corpus is looked up from the current directory.
    return std::filesystem::path(std::getenv("OVALGATE_SOURCE_DIR") ? std::getenv("OVALGATE_SOURCE_DIR") : ".") /
           "tabeditor/core/tests/corpus";
}

}  // namespace

TEST(ParseLine, HostsTemplatesAndFields) {
    Parsed p = Parse("pc1:tc=lab:ha=0000e8123456:ip=10.0.0.5:bf=dos.img:ds=1.2.3.4:hn");
    EXPECT_EQ(p.kind, LineKind::Host);
    // The fields are name, node, IP, image, template, options and description. Node digits are
    // raised to upper case, and what has no field of its own, such as "hn", stays in the options
    // in its old order.
    EXPECT_EQ(p.record, (BootRecord{"pc1", "0000E8123456", Ip("10.0.0.5"), "dos.img", "lab", "ds=1.2.3.4:hn", ""}));

    // Without "ha=" the line is a template, and its "tc=" and "ip=" remain options. Only the
    // closing colon is lost.
    p = Parse("base:sm=255.255.255.0:tc=other:ip=10.0.0.1:");
    EXPECT_EQ(p.kind, LineKind::Template);
    EXPECT_EQ(p.record.options, "sm=255.255.255.0:tc=other:ip=10.0.0.1");

    // The first "ha=" names the host; later ones and later "tc=" stay as options.
    p = Parse("pc2:tc=a:ha=12ab:ha=34cd:tc=b");
    EXPECT_EQ(p.record.node, "12AB");
    EXPECT_EQ(p.record.templ, "a");
    EXPECT_EQ(p.record.options, "ha=34cd:tc=b");
    // An empty "tc=" does not use up the template field: it stays as an option and the next "tc="
    // with a value is taken.
    p = Parse("pc3:tc=:ha=1:tc=b");
    EXPECT_EQ(p.record.templ, "b");
    EXPECT_EQ(p.record.options, "tc=");

    // An empty "ha=" makes no host, and is kept as written.
    p = Parse("x:ha=:bf=a.img");
    EXPECT_EQ(p.kind, LineKind::Template);
    EXPECT_EQ(p.record.options, "ha=");
    EXPECT_EQ(p.record.image, "a.img");
    // The first "ha=" decides even when empty, so the later "ha=12" does not turn the line into a
    // host.
    p = Parse("x:ha=:ha=12");
    EXPECT_EQ(p.kind, LineKind::Template);
    // An "ha=" inside a quoted value does not start a field, so it names no host.
    p = Parse("q:T150=\"ha=1\"");
    EXPECT_EQ(p.kind, LineKind::Template);
    EXPECT_EQ(p.record.options, "T150=\"ha=1\"");

    // Blanks in front of a field are skipped; trailing blanks belong to it.
    p = Parse("t: ::ds=1.2.3.4  :bf=a ");
    EXPECT_EQ(p.record.options, "ds=1.2.3.4  ");
    EXPECT_EQ(p.record.image, "a ");

    p = Parse("n:");
    EXPECT_EQ(p.kind, LineKind::Template);
    EXPECT_EQ(p.record.name, "n");
}

TEST(ParseLine, Errors) {
    Parsed p = Parse(":ha=1");
    EXPECT_EQ(p.kind, LineKind::Error);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0],
              "Error reading file: Unnamed host found.\n:ha=1\n\nThis error can occur if the previous line is "
              "missing a continuation character \"\\\".");
    p = Parse("nocolon");
    EXPECT_EQ(p.kind, LineKind::Error);
    EXPECT_EQ(p.messages.at(0), "Error reading file: Missing colon on line.\nnocolon");

    // A bad number costs the host only its number: the line still counts as a host, with IP 0 and
    // one message.
    for (const char* bad : {"0.0.0.0", "10.0.0"}) {
        p = Parse(std::string("h:ha=1:ip=") + bad);
        EXPECT_EQ(p.kind, LineKind::Host);
        EXPECT_EQ(p.record.ip, 0u);
        ASSERT_EQ(p.messages.size(), 1u);
        // Looking with rfind at position 0 tests for a prefix, so the rest of the message may
        // vary.
        EXPECT_EQ(p.messages[0].rfind("Error:\nInvalid IP number for host \"h\".", 0), 0u);
    }
    // The first "ip=" fills the field and the second does not overwrite it.
    p = Parse("h:ha=1:ip=10.0.0.1:ip=bad");
    EXPECT_EQ(p.record.ip, Ip("10.0.0.1"));
}

TEST(Normalise, LineEndsCommentsAndContinuations) {
    struct Case {
        const char* name;
        // Strings and not char pointers, because two inputs hold a NUL byte and need their length
        // given.
        std::string in, want;
    } cases[] = {
        {"crlf and lone cr end lines", "a:x\r\nb:y\rc:z", "a:x\nb:y\nc:z\n"},
        {"tabs and blanks around entries", " \t a:\tx  \n", "a:x\n"},
        {"comment keeps tabs", "\t#\tkeep\tthis  \n", "#\tkeep\tthis\n"},
        {"comment never continues", "# note :\\\nh:ha=1\n", "# note :\\\nh:ha=1\n"},
        {"continuation with leading colon", "pc1:\\\n:ha=1\n", "pc1:ha=1\n"},
        {"continuation without colon", "pc1:\\  \n\t  ha=1:\\\n  bf=b\n", "pc1:ha=1:bf=b\n"},
        {"backslash without colon stays", "a:x\\\nb:y\n", "a:x\\\nb:y\n"},
        {"nul ends the text", std::string("a:x\n\0b:y\n", 9), "a:x\n"},
        {"first byte nul", std::string("\0a:x", 4), ""},
        {"only line ends", "\r\n\n\r", "\n\n\n"},
    };
    // A backslash joins lines only when it follows a colon, and the join leaves a single colon
    // even if the next line starts with one. Every line comes out ended by LF, also when the input
    // lacks a last line end. CR LF counts as one end, so "\r\n\n\r" is three empty lines.
    for (const Case& c : cases) EXPECT_EQ(NormaliseBootptabText(c.in), c.want) << c.name;
}

TEST(Writer, SingleAndMultiLineForms) {
    BootRecord r{"pc1", "0000E8123456", Ip("10.0.0.5"), "dos.img", "lab", "", ""};
    EXPECT_EQ(FormatRecord(r, false, "\r\n"), "pc1:tc=lab:ha=0000E8123456:ip=10.0.0.5:bf=dos.img:\r\n");
    const std::string multi =
        "pc1:tc=lab:\\\n    ha=0000E8123456:\\\n    ip=10.0.0.5:\\\n    bf=dos.img:\n\n";
    // The multi-line form closes with an empty line after the entry, which the single-line form
    // does not have.
    EXPECT_EQ(FormatRecord(r, true, "\n"), multi);

    // Reading the multi-line form back gives the same record.
    BootRecord back;
    std::string text = NormaliseBootptabText(multi);
    // The parser takes one line. Normalising has joined the entry but left the empty line behind
    // it, so the text is cut at the first LF.
    EXPECT_EQ(ParseBootptabLine(text.substr(0, text.find('\n')), back, nullptr), LineKind::Host);
    EXPECT_EQ(back, r);

    r.description = "# one\n# two";
    r.options = "ds=1.1.1.1:hn";
    EXPECT_EQ(FormatRecord(r, false, "\n"),
              "# one\n# two\npc1:tc=lab:ds=1.1.1.1:hn:ha=0000E8123456:ip=10.0.0.5:bf=dos.img:\n");
    // An "ha=" among the options goes behind the host's own node address.
    r.description.clear();
    r.options = "ha=99";
    // The order matters for reading back: with "ha=99" in front, 99 would become the node address
    // and the real one an option.
    EXPECT_EQ(FormatRecord(r, false, "\n"), "pc1:tc=lab:ha=0000E8123456:ha=99:ip=10.0.0.5:bf=dos.img:\n");
    EXPECT_EQ(FormatRecord(BootRecord{"n"}, true, "\n"), "n:\n\n");
}

TEST(Document, SplitHeaderDescriptionsAndTrailer) {
    RecordingUi ui;
    CEditorDoc doc(&ui);
    // Reading succeeds although the line "bad" is refused; it costs one message and the entries
    // around it are kept.
    ASSERT_TRUE(doc.ReadText("\n\n# head 1\n# head 2\n\n\n# about t\n\n# more\n\nt:ds=1\n"
                             "h:ha=1\n#c1\nh2:ha=2\nbad\n# after\n\n# the end\n\n"));
    // The header is held with CR LF between its lines, whereas descriptions are held with LF.
    EXPECT_EQ(doc.header, "# head 1\r\n# head 2");
    ASSERT_EQ(doc.templates.count(), 1);
    // Empty lines inside and after a description belong to it. The final line break here stands
    // for the empty line between "# more" and the entry, and writing brings it back.
    EXPECT_EQ(doc.templates.At(0).description, "# about t\n\n# more\n");
    ASSERT_EQ(doc.hosts.count(), 2);
    EXPECT_EQ(doc.hosts.At(1).description, "#c1");
    EXPECT_EQ(doc.trailer, "# after\n\n# the end");
    EXPECT_EQ(ui.messages.size(), 1u);  // "bad"
    // Filling the lists by reading must not leave the document marked as changed.
    EXPECT_FALSE(doc.IsModified());

    // Templates first, then hosts; the text was read with LF, and every line
    // is written so, header, separators and comments included.
    const std::string lf = "# head 1\n# head 2\n\n# about t\n\n# more\n\nt:ds=1:\n\nh:ha=1:\n#c1\nh2:ha=2:\n"
                           "# after\n\n# the end\n";
    EXPECT_EQ(doc.WriteText(), lf);
    // False selects CR LF, overriding the LF found while reading.
    doc.SetLineEnd(false);
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(doc.WriteText(), crlf);
}

// An empty line follows the header and the templates where they are there
// to be followed; nothing stands above the first entry of a file without a
// header, and a new file is empty.
TEST(Document, EmptyLinesOnlyBetweenTheParts) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"nothing", "", ""},
        {"hosts only", "h:ha=1\nh2:ha=2\n", "h:ha=1:\nh2:ha=2:\n"},
        {"templates only", "t:ds=1\n", "t:ds=1:\n"},
        {"templates and hosts", "t:ds=1\nh:ha=1\n", "t:ds=1:\n\nh:ha=1:\n"},
        {"header and hosts", "# head\n\n\nh:ha=1\n", "# head\n\nh:ha=1:\n"},
    };
    for (const Case& c : cases) {
        EditorSettings settings;
        settings.lf = 1;
        CEditorDoc doc(nullptr, &settings);
        ASSERT_TRUE(doc.ReadText(c.in)) << c.what;
        // Runs of empty lines are not kept: the two after "# head" come back as one.
        EXPECT_EQ(doc.WriteText(), c.out) << c.what;
    }
    // A new document with entries added, as tabwright's first Save As writes it.
    CEditorDoc doc;
    doc.OnNewDocument();
    EXPECT_EQ(doc.WriteText(), "");
    doc.hosts.Append(BootRecord{"n", "0000E8000010"});
    EXPECT_EQ(doc.WriteText(), "n:ha=0000E8000010:\r\n");
    // A described first entry needs a header above its comment: a lone "#".
    CEditorDoc other;
    BootRecord described{"d", "1"};
    described.description = "# about d";
    other.hosts.Append(described);
    // Without the "#" the comment "# about d" would be the first block of the file and would read
    // back as the header, leaving the host without its description.
    EXPECT_EQ(other.WriteText(), "#\r\n\r\n# about d\r\nd:ha=1:\r\n");
}

TEST(Document, AFileKeepsItsLineEndAndANewOneTakesTheSetting) {
    struct Case {
        const char* text;
        int settingLf;
        bool lf;
    } cases[] = {
        {"h:ha=1\n", 0, true},
        {"h:ha=1\r\nh2:ha=2\n", 1, false},  // the first line end decides
        {"# head\r\n\r\nh:ha=1\r\n", 1, false},
        {"h:ha=1\rh2:ha=2\r", 0, true},  // a lone CR is no CR LF
        {"h:ha=1", 1, true},             // no line end: the setting
        {"h:ha=1", 0, false},
        {"h:ha=1\r", 1, true},
        {"", 1, true},
        {"", 0, false},
    };
    // The line end is taken from the text if it has an LF, and from the setting otherwise. A lone
    // CR ends a line but says nothing about the form, so "h:ha=1\r" follows the setting.
    for (const Case& c : cases) {
        EditorSettings settings;
        settings.lf = c.settingLf;
        CEditorDoc doc(nullptr, &settings);
        ASSERT_TRUE(doc.ReadText(c.text)) << c.text;
        EXPECT_EQ(doc.lf(), c.lf) << c.text;
        doc.hosts.Append(BootRecord{"added", "2"});  // an empty file has no line ends to show
        const std::string written = doc.WriteText();
        // One form, never mixed: no CR at all, or a CR in front of every LF.
        size_t lfs = 0, crs = 0, crlfs = 0;
        for (size_t i = 0; i < written.size(); ++i) {
            lfs += written[i] == '\n';
            crs += written[i] == '\r';
            crlfs += written[i] == '\n' && i > 0 && written[i - 1] == '\r';
        }
        // Makes sure there is something to count; the two checks below would hold for a text
        // without line ends.
        EXPECT_GT(lfs, 0u) << c.text;
        EXPECT_EQ(crs, c.lf ? 0u : lfs) << c.text;
        // Together with the count of CRs this shows that each CR stands before an LF: equal totals
        // alone would also allow a stray CR and a bare LF.
        EXPECT_EQ(crlfs, c.lf ? 0u : lfs) << c.text;
    }
    EditorSettings settings;
    settings.lf = 1;
    CEditorDoc doc(nullptr, &settings);
    ASSERT_TRUE(doc.ReadText("h:ha=1\r\n"));
    // The CR LF taken from the file read before must not carry over; a new document goes back to
    // the setting.
    doc.OnNewDocument();
    EXPECT_TRUE(doc.lf());
}

// Reading what the editor wrote gives the same records, in every form of output.
// Returns the number of hosts read.
int ExpectRoundTrip(const std::string& bytes, const std::string& what) {
    int hosts = 0;
    // The two bits of form give the four combinations: bit 0 selects LF, bit 1 sets singleFormat.
    for (int form = 0; form < 4; ++form) {
        EditorSettings s;
        s.lf = form & 1;
        s.singleFormat = form & 2;
        CEditorDoc first(nullptr, &s), second(nullptr, &s);
        // A text that cannot be read is passed over. If that happens in all four forms the result
        // is 0 hosts, which the corpus test rejects.
        if (!first.ReadText(bytes)) continue;
        // Reading has set the line end from the text, so the one for this form has to be set again
        // before writing.
        first.SetLineEnd(s.lf);
        hosts = first.hosts.count();
        std::string written = first.WriteText();
        EXPECT_TRUE(second.ReadText(written)) << what;
        EXPECT_EQ(All(second.templates), All(first.templates)) << what << " form " << form << "\n" << written;
        EXPECT_EQ(All(second.hosts), All(first.hosts)) << what << " form " << form << "\n" << written;
        // Headers are not compared, because writing can add one: a described first entry without a
        // header is put below a lone "#".
        EXPECT_EQ(second.trailer, first.trailer) << what;
        // Writing must settle after one pass, so a file saved twice does not keep changing.
        EXPECT_EQ(second.WriteText(), written) << what << " form " << form;
    }
    return hosts;
}

TEST(RoundTrip, Corpus) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir())) {
        ++files;
        EXPECT_GE(ExpectRoundTrip(Slurp(entry.path()), entry.path().filename()), 2) << entry.path();
    }
    // Guards against an empty directory, with which the loop would check nothing and pass.
    EXPECT_GE(files, 4);
}

TEST(RoundTrip, Edges) {
    std::string longEntry = "big:ha=0000E8FFFFFF:ip=10.9.9.9";
    // 400 options of 38 characters each make a line of over 15000 characters. The tag numbers run
    // from 128 to 227 and then repeat, so repeated options must survive as well.
    for (int i = 0; i < 400; ++i) longEntry += ":T" + std::to_string(128 + i % 100) + "=\"" + std::string(30, 'v') + "\"";
    const std::string cases[] = {
        longEntry + "\n",
        "h1:ha=1\n# describes t1\nt1:ds=1\n",   // no header, first written entry described
        "# only a comment\n",
        "h:ha=1\n\n# trailing only\n",
        "a:bf=x\\:ds=\\\n",
        "x:ha=:bf=nothing.img\n",
        "n:ha=1:T150=\"ha=2\"\n",
        std::string("h:ha=1\n") + '\0' + "junk after nul\n",
    };
    // Only the start of the text serves as a label, which keeps the long entry out of the failure
    // message.
    for (const std::string& c : cases) ExpectRoundTrip(c, c.substr(0, 40));
}
