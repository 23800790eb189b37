/*
 * Exercises the lists of hosts and templates: storing and replacing rows, sorting, searching, and
 * adding or editing through a user interface. Rows are addressed by index, and calls that fail
 * answer with false or -1. The tests of adding and editing replace the dialogs with functions that
 * change the record handed to them and return true to accept or false to cancel. Most results are
 * compared as a list of names, which shows the row order at a glance.
 */
#include "tabeditor/editor_doc.h"
#include "tabeditor/record_list.h"
#include "test_ui.h"

#include <gtest/gtest.h>

using namespace tabeditor;
using tabeditor::test::Ip;
using tabeditor::test::RecordingUi;

namespace {

// Note the order of the arguments: image and template come before the description, and the options
// stay empty. An empty IP text gives number 0.
BootRecord Host(const char* name, const char* node, const char* ip = "", const char* image = "",
                const char* templ = "", const char* desc = "") {
    BootRecord r;
    r.name = name;
    r.node = node;
    r.ip = *ip ? Ip(ip) : 0;
    r.image = image;
    r.templ = templ;
    r.description = desc;
    return r;
}

std::vector<std::string> Names(const CRecordList& list) {
    std::vector<std::string> v;
    for (int i = 0; i < list.count(); ++i) v.push_back(list.GetName(i));
    return v;
}

}  // namespace

TEST(RecordList, AppendReplaceDelete) {
    CRecordList list;
    EXPECT_EQ(list.capacity(), 100);
    // Append returns the new row. The 101st one no longer fits the starting capacity of 100 and
    // raises it to 200.
    for (int i = 0; i < 101; ++i) EXPECT_EQ(list.Append(Host(("h" + std::to_string(i)).c_str(), "1")), i);
    EXPECT_EQ(list.capacity(), 200);
    EXPECT_TRUE(list.modified());
    EXPECT_EQ(list.GetName(100), "h100");
    list.Clear();
    // Clearing empties the rows and resets the modified flag but keeps the room already gained.
    EXPECT_EQ(list.capacity(), 200);
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.modified());

    list.Append(Host("a", "1", "10.0.0.1"));
    list.Append(Host("b", "2"));
    list.Append(Host("c", "3"));
    // Far longer than the record it replaces, so the row cannot simply be overwritten in place.
    BootRecord longer = Host("b2", "2", "10.0.0.2", std::string(5000, 'i').c_str());
    EXPECT_TRUE(list.Replace(1, longer));
    EXPECT_EQ(list.At(1), longer);
    EXPECT_TRUE(list.Delete(0));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b2", "c"}));
    // Deleting row 0 moved the later rows up by one, so "b2" is now found at row 0.
    EXPECT_EQ(list.GetIp(0), Ip("10.0.0.2"));
    EXPECT_FALSE(list.Delete(5));
    EXPECT_FALSE(list.Replace(-1, longer));
    BootRecord r;
    // Two rows are left, which makes 2 the first index past the end.
    EXPECT_FALSE(list.Unpack(2, r));
}

TEST(RecordList, SortHostsByColumn) {
    CRecordList list;
    list.Append(Host("pc2", "0000e8000001", "10.0.0.3", "b.img", "Lab", "# z"));
    list.Append(Host("PC1", "E8000002", "192.168.0.1", "A.img", "base", "# y"));
    list.Append(Host("pc3", "0000E8000001", "10.0.0.20", "c.img", "core", "# X"));
    struct Case {
        // Host columns are name, node, IP, image, template and description, counted from 0.
        int column;
        bool descending;
        std::vector<std::string> want;
    } cases[] = {
        {0, false, {"PC1", "pc2", "pc3"}},
        {0, true, {"pc3", "pc2", "PC1"}},
        // Padded node addresses, case-sensitive: upper-case digits sort first.
        {1, false, {"pc3", "PC1", "pc2"}},
        {2, false, {"pc2", "pc3", "PC1"}},  // by number, not by text
        {3, false, {"PC1", "pc2", "pc3"}},
        {4, false, {"PC1", "pc3", "pc2"}},
        {5, true, {"pc2", "PC1", "pc3"}},
    };
    for (const Case& c : cases) {
        // Each sort starts from the order the last one left. No column holds equal keys, so the
        // result does not depend on it. Column 4 shows that case is ignored: "Lab" comes after
        // "base" and "core".
        list.Sort(c.column, c.descending);
        EXPECT_EQ(Names(list), c.want) << "column " << c.column;
    }
}

TEST(RecordList, SortTemplatesAndLargeLists) {
    CTemplateList t;
    BootRecord a, b, c;
    a.name = "a", a.options = "ds=1", a.description = "#b";
    b.name = "B", b.options = "Ds=1", b.description = "#a";
    c.name = "c", c.options = "ab", c.description = "#C";
    t.Append(a), t.Append(b), t.Append(c);
    // Template column 1 holds the options and 2 the description. Case counts in both: "Ds=1" comes
    // before "ab", and "#C" before "#a".
    t.Sort(1, false);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"B", "c", "a"}));  // by character code
    t.Sort(2, false);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "B", "a"}));

    // A long list sorts to a correct order, including runs of equal keys.
    CRecordList big;
    // 7919 shares no factor with 3000, so the names h0 to h2999 each occur once, in scrambled
    // order. Every third host gets node "2", which makes long runs of equal keys for the second
    // sort.
    for (int i = 0; i < 3000; ++i)
        big.Append(Host(("h" + std::to_string((i * 7919) % 3000)).c_str(), i % 3 ? "1" : "2"));
    big.Sort(0, false);
    for (int i = 1; i < big.count(); ++i) ASSERT_LE(CompareNoCase(big.GetName(i - 1), big.GetName(i)), 0);
    // Equal keys keep their order: by node, names stay sorted within each node.
    big.Sort(1, true);
    for (int i = 1; i < big.count(); ++i) {
        ASSERT_GE(big.GetNode(i - 1), big.GetNode(i));
        if (big.GetNode(i - 1) == big.GetNode(i)) {
            ASSERT_LE(CompareNoCase(big.GetName(i - 1), big.GetName(i)), 0);
        }
    }
}

TEST(RecordList, Finds) {
    CRecordList list;
    list.Append(Host("pc1", "0000E8123456", "10.0.0.5"));
    list.Append(Host("pc2", "A0C9", "10.0.0.6"));
    EXPECT_EQ(list.FindName("PC1"), 0);
    // The whole name has to match, though not its case.
    EXPECT_EQ(list.FindName("pc"), -1);
    EXPECT_EQ(list.FindNode("0000E8123456"), 0);
    // Both sides are padded with zeros to twelve digits before comparing, so short and long forms
    // meet. Case does count here, and lower-case digits find nothing.
    EXPECT_EQ(list.FindNode("E8123456"), 0);
    EXPECT_EQ(list.FindNode("00000000A0C9"), 1);
    EXPECT_EQ(list.FindNode("0000e8123456"), -1);
    EXPECT_EQ(list.FindIp(Ip("10.0.0.6")), 1);
    EXPECT_EQ(list.FindIp(Ip("10.0.0.7")), -1);
}

TEST(RecordList, HostAddAndEditThroughTheSheet) {
    RecordingUi ui;
    EditorSettings settings;
    settings.ip = Ip("10.0.0.50");
    CEditorDoc doc(&ui, &settings);
    std::vector<uint32_t> offered;
    // Notes the number each new host is offered when the sheet opens, then accepts it.
    ui.editHost = [&](BootRecord& r) {
        offered.push_back(r.ip);
        return true;
    };
    BootRecord r = Host("a", "1");
    EXPECT_EQ(doc.hosts.Add(r), 0);
    r = Host("b", "2");
    EXPECT_EQ(doc.hosts.Add(r), 1);
    // The first host took .50, so the second is offered .51.
    EXPECT_EQ(offered, (std::vector<uint32_t>{Ip("10.0.0.50"), Ip("10.0.0.51")}));
    EXPECT_EQ(doc.title(), " [modified]");

    // Cancelled: nothing added or changed.
    ui.editHost = [](BootRecord& w) {
        w.name = "changed";
        return false;
    };
    r = Host("c", "3");
    EXPECT_EQ(doc.hosts.Add(r), -1);
    EXPECT_EQ(doc.hosts.Edit(0), -1);
    EXPECT_EQ(doc.hosts.count(), 2);
    EXPECT_EQ(doc.hosts.GetName(0), "a");
    ui.editHost = [](BootRecord& w) {
        w.name = "renamed";
        return true;
    };
    EXPECT_EQ(doc.hosts.Edit(1), 1);
    EXPECT_EQ(doc.hosts.GetName(1), "renamed");
    EXPECT_EQ(doc.hosts.GetIp(1), Ip("10.0.0.51"));

    // A full class C network refuses the add with a message.
    settings.ip = Ip("192.168.1.254");
    // The starting number is now taken and is the last of its network, so no free number follows.
    doc.hosts.Replace(0, Host("a", "1", "192.168.1.254"));
    r = Host("d", "4");
    ui.messages.clear();
    // The sheet function still returns true, so -1 can only come from the refusal and not from a
    // cancel.
    EXPECT_EQ(doc.hosts.Add(r), -1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("no more IP numbers"), std::string::npos);
}

TEST(RecordList, AddWithoutAStartingNumber) {
    RecordingUi ui;
    EditorSettings settings;
    CEditorDoc doc(&ui, &settings);
    std::vector<uint32_t> offered;
    ui.editHost = [&](BootRecord& r) {
        offered.push_back(r.ip);
        return true;
    };
    // No host numbered and no starting number: a new host is offered no
    // number at all, never the broadcast address. PXE mode allocates nothing.
    BootRecord r = Host("a", "1");
    doc.hosts.Add(r);
    r = Host("b", "2");
    doc.hosts.Add(r);
    settings.pxe = true;
    settings.ip = Ip("10.0.0.1");
    r = Host("c", "3");
    doc.hosts.Add(r);
    // The three cases are an empty list, a list whose only host has no number, and PXE mode, where
    // even the valid starting number is not offered.
    EXPECT_EQ(offered, (std::vector<uint32_t>{0, 0, 0}));
    // Offering no number here is not an error, unlike a network that has run out.
    EXPECT_TRUE(ui.messages.empty());
}

TEST(TemplateList, AddAndEdit) {
    RecordingUi ui;
    CEditorDoc doc(&ui);
    ui.editTemplate = [](BootRecord& r) {
        r.options = "sm=255.255.255.0";
        return true;
    };
    BootRecord t;
    t.name = "lab";
    EXPECT_EQ(doc.templates.Add(t), 0);
    EXPECT_EQ(doc.templates.At(0).options, "sm=255.255.255.0");
    // With no function set the sheet counts as cancelled, and Edit returns -1.
    ui.editTemplate = nullptr;
    EXPECT_EQ(doc.templates.Edit(0), -1);
    std::vector<std::string> combo;
    doc.FillTemplateCombo(combo);
    EXPECT_EQ(combo, std::vector<std::string>{"lab"});
}
