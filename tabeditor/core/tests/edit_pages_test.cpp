#include "tabeditor/edit_pages.h"
#include "tabeditor/editor_doc.h"
#include "test_ui.h"

#include "platform/proc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

using namespace tabeditor;
using tabeditor::test::Ip;
namespace fs = std::filesystem;

namespace {

// Two hosts (the first with a short node address, as files may hold them)
// and two templates; the host named "base" shares a template's name.
constexpr const char* kTable =
    "base:ha=:hd=/tftp:\n"
    "pxe:ha=:bf=pxelinux.0:\n"
    "PC01:tc=base:ha=E8000001:ip=10.0.0.1:bf=dos.img:\n"
    "lab-pc:ha=0000E8000002:ip=10.0.0.2:\n";

struct Doc {
    explicit Doc(bool pxe = false) {
        settings.pxe = pxe;
        EXPECT_TRUE(doc.ReadText(kTable));
    }
    EditorSettings settings;
    CEditorDoc doc{nullptr, &settings};
};

}  // namespace

TEST(NodeAddress, NormalisesOrRefuses) {
    struct Case {
        const char* typed;
        bool pxe;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"12AB", false, "0000000012AB"},     {"0123456789AB", false, "0123456789AB"},
        {"0123456789ABC", false, nullptr},   {"12AB?", false, nullptr},
        {"12AB?", true, "000000012AB?"},     {"12G4", false, nullptr},
        {"12ab", false, nullptr},            {"", false, "000000000000"},
        {"12 AB", true, nullptr},
    };
    for (const Case& c : cases) {
        auto got = NormaliseNodeAddress(c.typed, c.pxe);
        if (c.stored)
            EXPECT_EQ(got.value_or("refused"), c.stored) << c.typed;
        else
            EXPECT_FALSE(got) << c.typed;
    }
}

TEST(HostGeneral, OpensFromTheRecord) {
    Doc d;
    BootRecord r = d.doc.hosts.At(0);
    HostGeneralPage page(d.doc.hosts, d.settings, r, FindEditedEntry(d.doc.hosts, r));
    HostGeneralFields f = page.Open();
    EXPECT_EQ(f.name, "PC01");
    EXPECT_EQ(f.node, "E8000001");
    EXPECT_EQ(f.ip, Ip("10.0.0.1"));
    EXPECT_EQ(f.image, "dos.img");
    EXPECT_FALSE(f.useNode);

    r.name = r.node = "0000E8000009";  // a host named by its node address
    EXPECT_TRUE(HostGeneralPage(d.doc.hosts, d.settings, r, -1).Open().useNode);
    r.name = "0000e8000009";  // only an exact match counts
    EXPECT_FALSE(HostGeneralPage(d.doc.hosts, d.settings, r, -1).Open().useNode);
}

// Editing the first host (PC01); each case changes its fields and leaves.
TEST(HostGeneral, LeavingChecks) {
    const std::string kName = "Error:\nA name may not contain ':' or control characters, begin with '#' or have "
                              "'=' as its third character.";
    struct Case {
        const char* what;
        bool pxe;
        std::function<void(HostGeneralFields&)> change;
        std::string message;
    } cases[] = {
        {"unchanged (short node from the file)", false, [](auto&) {}, ""},
        {"empty node", false, [](auto& f) { f.node = ""; }, "Error:\nYou must provide a node address for this host."},
        {"bad node digit", false, [](auto& f) { f.node = "12G4"; }, "Error:\nInvalid node address."},
        {"wildcard outside PXE", false, [](auto& f) { f.node = "12AB?"; }, "Error:\nInvalid node address."},
        {"another host's node", false, [](auto& f) { f.node = "E8000002"; }, "Error: Duplicate node address."},
        {"empty name", false, [](auto& f) { f.name = ""; }, "Error:\nYou must provide a name for this host."},
        {"another host's name", false, [](auto& f) { f.name = "LAB-PC"; }, "Error: Duplicate host name."},
        {"own name in other case", false, [](auto& f) { f.name = "pc01"; }, ""},
        {"a template's name", false, [](auto& f) { f.name = "pxe"; }, ""},
        {"colon in name", false, [](auto& f) { f.name = "a:b"; }, kName},
        {"comment name", false, [](auto& f) { f.name = "#pc"; }, kName},
        {"tag-like name", false, [](auto& f) { f.name = "ha=x"; }, kName},
        {"tab in name", false, [](auto& f) { f.name = "pc\t1"; }, kName},
        {"no IP number", false, [](auto& f) { f.ip = 0; }, "Error: Please specify an IP number."},
        {"another host's IP", false, [](auto& f) { f.ip = Ip("10.0.0.2"); }, "Error: Duplicate IP number."},
        {"no IP number in PXE mode", true, [](auto& f) { f.ip = 0; }, ""},
        {"colon in image", false, [](auto& f) { f.image = "c:dos.img"; },
         "Error:\nThe image may not contain ':' or control characters."},
        {"newline in image", false, [](auto& f) { f.image = "dos\n.img"; },
         "Error:\nThe image may not contain ':' or control characters."},
        {"node as name, though a host has it", false,
         [](auto& f) {
             f.useNode = true;
             f.node = "E8000003";
             f.name = "lab-pc";
         },
         ""},
    };
    for (const Case& c : cases) {
        Doc d(c.pxe);
        BootRecord r = d.doc.hosts.At(0);
        HostGeneralPage page(d.doc.hosts, d.settings, r, FindEditedEntry(d.doc.hosts, r));
        HostGeneralFields f = page.Open();
        c.change(f);
        EXPECT_EQ(page.Leave(f), c.message) << c.what;
    }
}

TEST(HostGeneral, StoresNormalisedValues) {
    Doc d(true);
    BootRecord r = d.doc.hosts.At(1);
    HostGeneralPage page(d.doc.hosts, d.settings, r, 1);
    HostGeneralFields f = page.Open();
    f.node = "12AB?";
    f.useNode = true;
    f.image = "pxe/boot.img";
    ASSERT_EQ(page.Leave(f), "");
    EXPECT_EQ(r.node, "000000012AB?");
    EXPECT_EQ(r.name, "000000012AB?");
    EXPECT_EQ(r.ip, Ip("10.0.0.2"));  // not shown in PXE mode, so kept
    EXPECT_EQ(r.image, "pxe/boot.img");
}

// OK on pages that were only looked at keeps every value as read, also those
// the page does not show or would not let be typed in this mode.
TEST(HostPages, AcceptedUnchangedKeepTheRecord) {
    struct Case {
        const char* line;
        bool pxe;
    } cases[] = {
        {"PC01:tc=base:ha=E8000001:ip=10.0.0.1:bf=dos.img:", true},   // IP number not shown
        {"PC01:tc=base:ha=E8000001:ip=10.0.0.1:bf=dos.img:", false},  // short node not padded
        {"E8000001:ha=E8000001:ip=10.0.0.1:", false},                 // named by its short node
        {"lab:tc=PXE:ha=E8????:ip=10.0.0.9:", true},                  // wildcard, template in another case
        {"pc:tc=gone:ha=0000E8000009:ip=10.0.0.9:", false},          // a template the file does not hold
    };
    for (const Case& c : cases) {
        Doc d(c.pxe);
        BootRecord r;
        ASSERT_EQ(ParseBootptabLine(c.line, r, nullptr), LineKind::Host) << c.line;
        const BootRecord read = r;
        HostGeneralPage general(d.doc.hosts, d.settings, r, -1);
        HostOptionsPage options(d.doc.templates, r);
        const HostGeneralFields f = general.Open();
        const HostOptionsView v = options.Open();
        EXPECT_EQ(general.Leave(f), "") << c.line;
        EXPECT_EQ(options.Leave(v.selected < 0 ? "" : v.templates[static_cast<size_t>(v.selected)], v.options), "")
            << c.line;
        EXPECT_EQ(r, read) << c.line;
    }
}

TEST(HostGeneral, NewHostIsCheckedAgainstEveryHost) {
    Doc d;
    BootRecord r;
    HostGeneralPage page(d.doc.hosts, d.settings, r, FindEditedEntry(d.doc.hosts, r));
    page.Open();
    HostGeneralFields f{"pc01", false, "E8000009", Ip("10.0.0.9"), ""};
    EXPECT_EQ(page.Leave(f), "Error: Duplicate host name.");
    f = {"new", false, "0000E8000001", Ip("10.0.0.9"), ""};
    EXPECT_EQ(page.Leave(f), "Error: Duplicate node address.");
}

TEST(HostGeneral, NextIpNumber) {
    Doc d;
    BootRecord r = d.doc.hosts.At(0);
    HostGeneralPage page(d.doc.hosts, d.settings, r, 0);
    uint32_t ip = 7;
    EXPECT_EQ(page.NextIp(ip), "");
    EXPECT_EQ(ip, Ip("10.0.0.3"));

    BootRecord last = d.doc.hosts.At(1);
    last.ip = Ip("192.168.1.254");
    d.doc.hosts.Replace(1, last);
    d.settings.ip = last.ip;
    EXPECT_EQ(page.NextIp(ip), "There are no more IP numbers available for the current IP class.");
    EXPECT_EQ(ip, Ip("10.0.0.3"));  // the control keeps its value

    // Nothing to count from (the first host, or hosts without numbers, and
    // no starting number): the message says so and where to set one.
    for (const char* text : {"", "a:ha=1:\nb:ha=2:\n"}) {
        EditorSettings settings;
        CEditorDoc doc(nullptr, &settings);
        ASSERT_TRUE(doc.ReadText(text));
        BootRecord fresh;
        HostGeneralPage first(doc.hosts, settings, fresh, -1);
        EXPECT_EQ(first.NextIp(ip), kNoStartingIp) << text;
        EXPECT_EQ(ip, Ip("10.0.0.3"));
        settings.ip = Ip("10.1.0.1");
        EXPECT_EQ(first.NextIp(ip), "") << text;
        EXPECT_EQ(ip, Ip("10.1.0.1"));
        ip = Ip("10.0.0.3");
    }
}

TEST(HostOptions, TemplateChoiceAndOptionLines) {
    Doc d;
    BootRecord r = d.doc.hosts.At(0);
    r.templ = "PXE";
    r.options = "sm=255.255.255.0:hd=/tftp";
    HostOptionsPage page(d.doc.templates, r);
    HostOptionsView v = page.Open();
    EXPECT_EQ(v.templates, (std::vector<std::string>{"base", "pxe", " "}));
    EXPECT_EQ(v.selected, 1);  // ignoring case
    EXPECT_EQ(v.options, "sm=255.255.255.0\r\nhd=/tftp");

    r.templ = "gone";
    EXPECT_EQ(page.Open().selected, -1);

    EXPECT_EQ(page.Leave(" ", " \r\n  ds=10.0.0.1\r\n\r\ngw=10.0.0.2\r\n "), "");
    EXPECT_EQ(r.templ, " ");
    EXPECT_EQ(r.options, "ds=10.0.0.1:gw=10.0.0.2");
    EXPECT_EQ(page.Leave("", ""), "");  // nothing selected, as it opened: the template stays
    EXPECT_EQ(r.templ, " ");
    EXPECT_EQ(r.options, "");
    r.templ = "base";
    EXPECT_EQ(page.Open().selected, 0);
    EXPECT_EQ(page.Leave("", ""), "");  // the selection taken away
    EXPECT_EQ(r.templ, "");
}

// Options the user did not change stay exactly as read, and what the reader
// left among them (a second template, a second node address) passes the check.
TEST(EntryOptions, UntouchedOptionsStayAsRead) {
    CEditorDoc doc;
    ASSERT_TRUE(doc.ReadText("base:ha=:ds=1:\n"
                             "pc:tc=base:tc=extra:ha=0000E8000001:ha=2:T150=\"a\x1b\":gw=10.0.0.1 :\n"));
    BootRecord host = doc.hosts.At(0);
    ASSERT_EQ(host.options, "tc=extra:ha=2:T150=\"a\x1b\":gw=10.0.0.1 ");
    HostOptionsPage options(doc.templates, host);
    HostOptionsView v = options.Open();
    EXPECT_EQ(options.Leave("base", v.options), "");
    EXPECT_EQ(host.options, "tc=extra:ha=2:T150=\"a\x1b\":gw=10.0.0.1 ");
    // Changed: stored in the usual form, and checked as typed text is.
    EXPECT_EQ(options.Leave("base", v.options + "\r\n"), "Error:\nThe options may not contain control characters.");
    EXPECT_EQ(options.Leave("base", "tc=extra\r\nha=2\r\ngw=10.0.0.1 \r\n"), "");
    EXPECT_EQ(host.options, "tc=extra:ha=2:gw=10.0.0.1");

    BootRecord templ = doc.templates.At(0);
    TemplateGeneralPage general(doc.templates, templ, 0);
    TemplateGeneralFields f = general.Open();
    templ.options += " ";  // as a last option with a trailing blank would read
    f = general.Open();
    EXPECT_EQ(general.Leave(f), "");
    EXPECT_EQ(templ.options, "ha=:ds=1 ");
}

// What the options may hold is what the reader leaves among them: a field the
// reader always takes for itself (ip=, bf=) would replace the record's own at
// the next read; further ha= and tc= fields stay options (the writer puts
// the record's own node address and template first).
TEST(EntryOptions, FieldsOfTheirOwnAreRefusedAsOptions) {
    struct Case {
        const char* lines;
        const char* host;      // message on a host's Options page
        const char* templ;     // on a template's General page
    } cases[] = {
        {"hd=/tftp\r\nsm=255.0.0.0", "", ""},
        {"hd=/tftp\r\nha=0000E8000001", "", "Error:\nThe options may not set \"ha=\"."},  // a template would be a host
        {"ha=\r\nha=0000E8000001", "", ""},  // after the template's empty marker it is an option
        {"bf=other.img", "Error:\nThe options may not set \"bf=\".", "Error:\nThe options may not set \"bf=\"."},
        {"tc=pxe", "", ""},  // a second template: the servers apply every one
        {"tc=", "", ""},
        {"ip=10.0.0.9", "Error:\nThe options may not set \"ip=\".", ""},
        {"HA=1", "", ""},  // tags are lower case to the servers
        {"ha=", "", ""},
        {"hd=/tf\ttp", "Error:\nThe options may not contain control characters.",
         "Error:\nThe options may not contain control characters."},
    };
    for (const Case& c : cases) {
        Doc d;
        BootRecord h = d.doc.hosts.At(0);
        EXPECT_EQ(HostOptionsPage(d.doc.templates, h).Leave("", c.lines), c.host) << c.lines;
        BootRecord t = d.doc.templates.At(0);
        TemplateGeneralPage page(d.doc.templates, t, 0);
        TemplateGeneralFields f = page.Open();
        f.options = c.lines;
        EXPECT_EQ(page.Leave(f), c.templ) << c.lines;
    }
}

TEST(Description, CommentFormBothWays) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"", ""},
        {"first\r\n#second", "#first\n#second"},
        {"one\r\n", "#one\n"},
        {"\r\nafter", "#\n#after"},
        {"#a\r\n\r\n#b", "#a\n#\n#b"},
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayToDescription(c.typed), c.stored) << c.typed;
}

TEST(IpControl, BlankPartsCountAsZero) {
    struct Case {
        const char* text;
        const char* ip;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5"}, {"10..0.5", "10.0.0.5"}, {" 10 . 1 . 2 . 3 ", "10.1.2.3"},
        {"...", "0.0.0.0"},      {"", "0.0.0.0"},         {"10.0.0", "0.0.0.0"},
        {"10.0.0.0.1", "0.0.0.0"}, {"10.0.0.256", "0.0.0.0"}, {"10.0.0.x", "0.0.0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadIpControl(c.text), Ip(c.ip)) << c.text;
}

TEST(TemplateGeneral, LeavingChecks) {
    struct Case {
        const char* name;
        const char* image;
        const char* message;
    } cases[] = {
        {"", "", "Error:\nYou must provide a name for this template."},
        {"PXE", "", "Error: Duplicate template name."},
        {"Base", "", ""},   // its own name in another case
        {"lab-pc", "", ""}, // a host's name: each list is checked on its own
        {"#base", "", "Error:\nA name may not contain ':' or control characters, begin with '#' or have '=' as "
                      "its third character."},
        {"base", "a:b.img", "Error:\nThe image may not contain ':' or control characters."},
    };
    for (const Case& c : cases) {
        Doc d;
        BootRecord t = d.doc.templates.At(0);
        TemplateGeneralPage page(d.doc.templates, t, FindEditedEntry(d.doc.templates, t));
        TemplateGeneralFields f = page.Open();
        EXPECT_EQ(f.options, "ha=\r\nhd=/tftp");  // "ha=" marks a template
        f.name = c.name;
        f.image = c.image;
        EXPECT_EQ(page.Leave(f), c.message) << c.name;
    }
}

TEST(ImagePath, Join) {
    struct Case {
        const char* folder;
        const char* image;
        const char* full;
    } cases[] = {
        {"/srv/images/", "dos.img", "/srv/images/dos.img"},
        {"/srv/images/", "/dos.img", "/srv/images/dos.img"},
        {"/srv/images/pxe/", "pxe/dos.img", "/srv/images/pxe/dos.img"},
        {"/srv/images/", "pxe/dos.img", "/srv/images/pxe/dos.img"},
        {"/srv/images", "dos.img", "/srv/images/dos.img"},   // one '/' between them
        {"/srv/images", "/dos.img", "/srv/images/dos.img"},
        {"/srv/images/PXE/", "pxe/dos.img", "/srv/images/PXE/pxe/dos.img"},  // names differ by case
        {"", "pxe/dos.img", "pxe/dos.img"},
        {"/a/", "longer/than/folder.img", "/a/longer/than/folder.img"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinImagePath(c.folder, c.image), c.full) << c.folder << " + " << c.image;
}

TEST(ImagePath, Browse) {
    EXPECT_EQ(BrowseStartName("/srv/images/", ""), "/srv/images/*.img");
    EXPECT_EQ(BrowseStartName("/srv/images/", "pxe/a.img"), "/srv/images/pxe/a.img");
    BrowseChoice c = SplitChosenImage("/boot/pxe.img");
    EXPECT_EQ(c.field, "pxe.img");
    EXPECT_EQ(c.folder, "/boot/");
}

class EditImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "editimage.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "my images");
        start.programDir = (dir / "bin").string();
        start.imageFolder = (dir / "my images").string() + "/";
        // The stand-in is run to its end, so what it wrote is there on return.
        start.spawn = [this](const std::vector<std::string>& argv) {
            spawned = argv;
            proc::SpawnAndWait(argv);
        };
    }
    void TearDown() override { fs::remove_all(dir); }
    void Put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    void InstallStandIn() {
        fs::path prog = dir / "bin" / kImageEditorName;
        Put(prog, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/received\"\n");
        fs::permissions(prog, fs::perms::owner_all);
    }
    std::string Received() {
        std::ifstream in(dir / "bin" / "received");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
    ImageEditorStart start;
    std::vector<std::string> spawned;
};

TEST_F(EditImageTest, HandsTheFullPathAsOneArgument) {
    InstallStandIn();
    std::string image = "boot disk; $(rm -rf x).img";
    Put(dir / "my images" / image, "x");
    EXPECT_EQ(EditImage(start, image), "");
    std::string full = start.imageFolder + image;
    EXPECT_EQ(Received(), "1\n" + full + "\n");
}

TEST_F(EditImageTest, TheProgramRunsOnItsOwn) {
    InstallStandIn();
    Put(dir / "my images" / "a.img", "x");
    start.spawn = SpawnDetached;
    EXPECT_EQ(EditImage(start, "a.img"), "");
    // Not waited for: look until the stand-in has written (a bound, not a timing check).
    for (int i = 0; i < 1000 && Received().find(".img\n") == std::string::npos; ++i) ::usleep(10000);
    EXPECT_EQ(Received(), "1\n" + start.imageFolder + "a.img\n");
}

TEST_F(EditImageTest, Messages) {
    // The missing program is reported first, even with an empty field.
    EXPECT_EQ(EditImage(start, ""), "Varnel Imagewright was not found.");
    InstallStandIn();
    Put(dir / "my images" / "a.img", "x");
    fs::create_directories(dir / "my images" / "dir.img");
    EXPECT_EQ(EditImage(start, ""), "No image file specified.");
    EXPECT_EQ(EditImage(start, "gone.img"), "Image file not found.\n" + start.imageFolder + "gone.img");
    // A pattern is a name like any other, and a folder is no image.
    EXPECT_EQ(EditImage(start, "*.img"), "Image file not found.\n" + start.imageFolder + "*.img");
    EXPECT_EQ(EditImage(start, "dir.img"), "Image file not found.\n" + start.imageFolder + "dir.img");
    EXPECT_TRUE(spawned.empty());
}
