/*
 * Tests the host tools (find, error checks and bulk reassignment) by parsing small host tables and
 * comparing the rows and the exact message text that come back. A table goes through the
 * document's reader into its host list, and the tools work on that list together with the
 * settings, whose PXE mode and base IP number change what is searched or reported. The error
 * checks run either directly or through a model that keeps its result lines. Results name hosts by
 * their row in the list, counted from 0, so the order of lines in each table is part of what is
 * expected.
 */
#include "tabeditor/editor_doc.h"
#include "tabeditor/host_tools.h"
#include "test_ui.h"

#include <gtest/gtest.h>

using namespace tabeditor;
using tabeditor::test::Ip;

namespace {

// The settings are filled in before the text is read. They are also declared ahead of the
// document, which holds a pointer to them, so they are built first and destroyed last.
struct Doc {
    explicit Doc(const char* text, bool pxe = false, uint32_t ip = 0) {
        settings.pxe = pxe;
        settings.ip = ip;
        EXPECT_TRUE(doc.ReadText(text));
    }
    // Runs the checks under this document's own settings and keeps just the message texts, for
    // tests where the row numbers do not matter.
    std::vector<std::string> Texts(const CheckChoices& c) const {
        std::vector<std::string> out;
        for (const ErrorLine& l : RunHostChecks(doc.hosts, c, settings)) out.push_back(l.text);
        return out;
    }
    EditorSettings settings;
    CEditorDoc doc{nullptr, &settings};
};

// Builds choices with a single check on, picked by pointer to member. All eight values are spelled
// out because a default CheckChoices has its checks on. The group flag is raised together with its
// sub-choice, since an unchecked group turns its sub-choices off when choices are stored; names
// belongs to neither group.
CheckChoices Only(bool CheckChoices::*which) {
    CheckChoices c{false, false, false, false, false, false, false, false};
    c.*which = true;
    c.ipGroup = which == &CheckChoices::missingIp || which == &CheckChoices::duplicateIp ||
                which == &CheckChoices::outOfClass;
    c.nodeGroup = which == &CheckChoices::duplicateNode || which == &CheckChoices::invalidNode;
    return c;
}

constexpr const char* kFindTable =
    "PC01:ha=000000000001:ip=10.0.0.1:bf=dos.img:\n"
    "lab-pc:ha=000000000002:ip=10.0.0.10:bf=pxe/Lab.img:\n"
    "server:ha=0000000000AB:ip=10.0.0.15:\n"
    "printer:ha=000000000004:ip=10.0.0.2:\n";

}  // namespace

// In PXE mode the IP flag does not count as a field, so a search with that flag alone is refused
// as if nothing were ticked; outside it the same choices pass.
TEST(Find, ChoicesAreChecked) {
    struct Case {
        FindChoices choices;
        bool pxe;
        const char* message;
    } cases[] = {
        {{"", kFindName}, false, "Please specify the text to search for."},
        {{"pc", 0}, false, "Please select at least one field to search."},
        {{"pc", kFindIp}, true, "Please select at least one field to search."},  // IP box disabled
        {{"pc", kFindIp}, false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckFindChoices(c.choices, c.pxe), c.message);
}

// Matching is by substring and ignores case, and the message quotes the text in upper case.
// Searching "ab" in node addresses gives row 2 alone: row 1 has it in its name, a field that was
// not chosen.
TEST(Find, SelectsMatchingHostsAndReports) {
    Doc d(kFindTable);
    struct Case {
        FindChoices choices;
        std::vector<int> rows;
        const char* message;
    } cases[] = {
        {{"pc", kFindName}, {0, 1}, "Found 2 items containing \"PC\"."},
        {{"10.0.0.1", kFindIp}, {0, 1, 2}, "Found 3 items containing \"10.0.0.1\"."},  // 10.0.0.10, .15 too
        {{"lab", kFindImage}, {1}, "Found 1 item containing \"LAB\"."},
        {{"ab", kFindNode}, {2}, "Found 1 item containing \"AB\"."},  // upper-cased text, stored node
        {{"zz", kFindName | kFindNode | kFindIp | kFindImage}, {}, "No items found containing \"ZZ\"."},
    };
    for (const Case& c : cases) {
        FindResult r = FindHosts(d.doc.hosts, c.choices, false);
        EXPECT_EQ(r.rows, c.rows) << c.choices.text;
        EXPECT_EQ(r.message, c.message);
    }
    // In PXE mode the IP numbers are not searched.
    EXPECT_TRUE(FindHosts(d.doc.hosts, {"10.0.0.1", kFindIp | kFindName}, true).rows.empty());
    // A table holding only a comment gives an empty host list. The temporary Doc lives until the
    // whole expression ends, so the list is still valid during the search.
    EXPECT_TRUE(FindHosts(Doc("# none\n").doc.hosts, {"x"}, false).rows.empty());
}

// Three names equal but for case give one line per pair, (0,1), (0,2) and (1,2), each quoting the
// name of the earlier row; that is why the last line says ALPHA. An index past the last line gives
// no rows.
TEST(CheckErrors, DuplicateNamesGivePairs) {
    Doc d("alpha:ha=1:ip=10.0.0.1:\nALPHA:ha=2:ip=10.0.0.2:\nAlpha:ha=3:ip=10.0.0.3:\n");
    ErrorsModel m;
    m.choices = Only(&CheckChoices::names);
    m.Run(d.doc.hosts, d.settings);
    ASSERT_EQ(m.lines.size(), 3u);
    EXPECT_EQ(m.lines[0].text, "Duplicate name alpha");
    EXPECT_EQ(m.lines[2].text, "Duplicate name ALPHA");
    EXPECT_EQ(m.RowsOf(0), (std::vector<int>{0, 1}));
    EXPECT_EQ(m.RowsOf(1), (std::vector<int>{0, 2}));
    EXPECT_EQ(m.RowsOf(2), (std::vector<int>{1, 2}));
    EXPECT_TRUE(m.RowsOf(3).empty());
    EXPECT_EQ(Doc("one:ha=1:\n").Texts(m.choices), std::vector<std::string>{"No duplicate names found."});
}

// The whole report on a file with duplicates and bad addresses, every check on.
TEST(CheckErrors, WholeReport) {
    Doc d("a:ha=0000E8000001:ip=192.168.1.5:\n"
          "b:ha=0000E8000001:\n"
          "c:ha=0000e8000003:ip=192.168.2.7:\n"
          "d:ha=0E8000004:\n",
          false, Ip("192.168.1.1"));
    std::vector<ErrorLine> lines = RunHostChecks(d.doc.hosts, CheckChoices{}, d.settings);
    std::vector<std::tuple<std::string, int, int>> got;
    for (const ErrorLine& l : lines) got.emplace_back(l.text, l.first, l.second);
    std::vector<std::tuple<std::string, int, int>> want = {
        {"No duplicate names found.", -1, -1},
        {"Missing IP number for host b", 1, -1},
        {"Missing IP number for host d", 3, -1},
        {"Duplicate IP number: 0.0.0.0 found in b and d", 1, 3},
        {"Out of class IP number: 192.168.2.7 found in c", 2, -1},
        {"Duplicate node address: 0000E8000001 found in a and b", 0, 1},
        // The reader upper-cases node addresses; a lower-case one here came
        // from elsewhere. Length is not checked: d's 9 digits pass.
        {"No invalid node addresses found.", -1, -1},
    };
    EXPECT_EQ(got, want);

    // Replacing the record directly bypasses the reader, so the lower-case "e" stays in the list
    // and the check can meet it.
    BootRecord c = d.doc.hosts.At(2);
    c.node = "0000e8000003";
    d.doc.hosts.Replace(2, c);
    EXPECT_EQ(d.Texts(Only(&CheckChoices::invalidNode)),
              std::vector<std::string>{"Invalid node address: 0000e8000003 found in c"});
}

TEST(CheckErrors, OutOfClass) {
    const char* hosts = "near:ha=1:ip=192.168.1.200:\nfar:ha=2:ip=192.168.2.5:\nten:ha=3:ip=10.9.9.9:\n";
    const std::string kMixed = "Different IP number classes found, please define a base IP number in Preferences "
                               "to detect out of class numbers.";
    struct Case {
        const char* setting;
        std::vector<std::string> lines;
    } cases[] = {
        {"192.168.1.10",
         {"Out of class IP number: 192.168.2.5 found in far", "Out of class IP number: 10.9.9.9 found in ten"}},
        {"10.1.1.1",
         {"Out of class IP number: 192.168.1.200 found in near", "Out of class IP number: 192.168.2.5 found in far"}},
        {"192.168.0.1",  // class C: three octets count
         {"Out of class IP number: 192.168.1.200 found in near", "Out of class IP number: 192.168.2.5 found in far",
          "Out of class IP number: 10.9.9.9 found in ten"}},
        {"0.0.0.0", {kMixed}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Doc(hosts, false, Ip(c.setting)).Texts(Only(&CheckChoices::outOfClass)), c.lines) << c.setting;
    EXPECT_EQ(Doc("x:ha=1:ip=10.0.0.1:\ny:ha=2:ip=10.200.0.1:\nz:ha=3:\n").Texts(Only(&CheckChoices::outOfClass)),
              std::vector<std::string>{"No out of class IP numbers found."});
    EXPECT_EQ(Doc("x:ha=1:ip=172.16.0.1:\ny:ha=2:ip=172.16.9.1:\n", false, Ip("172.16.0.9"))
                  .Texts(Only(&CheckChoices::outOfClass)),
              std::vector<std::string>{"No out of class IP numbers found."});
}

// The reader keeps the "?" in either mode; only the check treats it differently.
TEST(CheckErrors, WildcardsAreValidOnlyInPxeMode) {
    const char* text = "w:ha=00000000012?:\n";
    EXPECT_EQ(Doc(text, true).Texts(Only(&CheckChoices::invalidNode)),
              std::vector<std::string>{"No invalid node addresses found."});
    EXPECT_EQ(Doc(text, false).Texts(Only(&CheckChoices::invalidNode)),
              std::vector<std::string>{"Invalid node address: 00000000012? found in w"});
}

// The stored choices come back as a new value and the marks stay as they were, so the PXE call
// does not affect the later one. Clearing the node group leaves the IP choices alone.
TEST(CheckErrors, StoredChoices) {
    CheckChoices marks;  // everything checked, as the dialog first opens
    EXPECT_TRUE(StoreCheckChoices(marks, false).outOfClass);
    CheckChoices pxe = StoreCheckChoices(marks, true);
    EXPECT_FALSE(pxe.ipGroup || pxe.missingIp || pxe.duplicateIp || pxe.outOfClass);
    EXPECT_TRUE(pxe.names && pxe.duplicateNode && pxe.invalidNode);
    marks.nodeGroup = false;  // an unchecked group turns its sub-choices off
    CheckChoices c = StoreCheckChoices(marks, false);
    EXPECT_FALSE(c.duplicateNode || c.invalidNode);
    EXPECT_TRUE(c.missingIp);
}

// Lines hold row numbers, which go stale when the list is sorted: the pair b and B moves from rows
// 0 and 2 to 0 and 1, and the old numbers would point at z. While the model is open, a list change
// runs the checks again and returns true.
TEST(CheckErrors, LinesFollowTheHostsWhenTheListChanges) {
    Doc d("b:ha=1:ip=10.0.0.1:\nz:ha=2:ip=10.0.0.2:\nB:ha=3:ip=10.0.0.3:\n");
    ErrorsModel m;
    m.choices = Only(&CheckChoices::names);
    EXPECT_FALSE(m.ListChanged(d.doc.hosts, d.settings));  // no window, nothing to run
    m.open = true;
    m.Run(d.doc.hosts, d.settings);
    EXPECT_EQ(m.RowsOf(0), (std::vector<int>{0, 2}));
    d.doc.hosts.Sort(0, false);  // b, B, z
    EXPECT_TRUE(m.ListChanged(d.doc.hosts, d.settings));
    EXPECT_EQ(m.RowsOf(0), (std::vector<int>{0, 1}));
}

// An empty image or template means "keep what the host has", so this call cannot clear a field.
// The modified flag is reset first, because the test must show that an empty selection leaves it
// down.
TEST(Reassign, SelectedHostsGetTheGivenFields) {
    const char* text = "a:tc=t1:ha=1:bf=a.img:\nb:tc=t1:ha=2:bf=b.img:\nc:ha=3:\n";
    Doc d(text);
    d.doc.hosts.SetModified(false);
    ReassignHosts(d.doc.hosts, {}, "new.img", "t2");  // nothing selected
    EXPECT_FALSE(d.doc.hosts.modified());

    ReassignHosts(d.doc.hosts, {0, 2}, "new.img", "");
    EXPECT_EQ(d.doc.hosts.At(0).image, "new.img");
    EXPECT_EQ(d.doc.hosts.At(0).templ, "t1");  // an empty field changes nothing
    EXPECT_EQ(d.doc.hosts.At(1).image, "b.img");
    EXPECT_EQ(d.doc.hosts.At(2).image, "new.img");

    ReassignHosts(d.doc.hosts, {1}, "", "t2");
    EXPECT_EQ(d.doc.hosts.At(1).templ, "t2");
    EXPECT_EQ(d.doc.hosts.At(1).image, "b.img");
    EXPECT_TRUE(d.doc.hosts.modified());

    EXPECT_EQ(CheckReassign("a:b.img"), "Error:\nThe image may not contain ':' or control characters.");
    EXPECT_EQ(CheckReassign(""), "");
}

// A start of 0 counts as no number given. The number of selected hosts matters only when not all
// hosts are to be reassigned, so all with 0 selected passes.
TEST(ReassignIp, DialogChecks) {
    struct Case {
        uint32_t start;
        bool all;
        size_t selected;
        const char* message;
    } cases[] = {
        {0, true, 3, "Please specify a starting IP number"},
        {Ip("10.0.0.1"), false, 0, "Please select the hosts to reassign."},
        {Ip("10.0.0.1"), false, 2, ""},
        {Ip("10.0.0.1"), true, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckReassignIp(c.start, c.all, c.selected), c.message);
}
