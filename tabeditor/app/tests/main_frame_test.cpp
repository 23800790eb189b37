/*
 * Runs the editor's main window offscreen and checks what a user would see and what is left
 * behind: list rows, title, the file on disk and the stored settings. The Frame fixture gives a
 * test its own settings folder and bootptab, and Start stores the mode and file before it calls
 * InitInstance. Commands then arrive as actions, header clicks, keys or command-line arguments.
 * Message boxes, choosers, help and edit sheets are fakes that record what they were shown. Their
 * answers, and the WhenModal handlers for real dialogs, must be set before the command that needs
 * them is triggered.
 */
#include "dialogs.h"
#include "edit_sheets.h"
#include "editor_view.h"
#include "main_frame.h"
#include "user_hive.h"

#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/testing/offscreen.h"
#include "servers/bootptab.h"

#include <gtest/gtest.h>

#include <QAction>
#include <algorithm>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace tabeditor;
using qtk::testing::WhenModal;

namespace {

// The edit sheets as the test answers them.
struct ScriptedSheets : EditSheets {
    // An empty function counts as Cancel, because the overrides below then return false. A test
    // that sets neither can open sheets without changing the document.
    std::function<bool(BootRecord&)> host, templ;
    std::vector<BootRecord> hostsShown;
    // The record is copied before the script runs, so hostsShown holds what the editor offered and
    // not what the script made of it.
    bool EditHost(QWidget*, CEditorDoc&, BootRecord& r) override {
        hostsShown.push_back(r);
        return host && host(r);
    }
    bool EditTemplate(QWidget*, CEditorDoc&, BootRecord& r) override { return templ && templ(r); }
};

const char kBootptab[] =
    "# site header\n"
    "\n"
    "base:sm=255.255.255.0:\n"
    "pc3:tc=base:ha=0000E8000003:ip=192.168.1.13:bf=c.img:\n"
    "pc1:tc=base:ha=0000E8000001:ip=192.168.1.12:bf=b.img:\n"
    "#second\n"
    "pc2:ha=0000E8000002:ip=192.168.1.11:bf=a.img:\n";

class Frame : public ::testing::Test {
protected:
    // The file lies inside the hive's folder, so the hive's destructor removes it together with
    // the settings.
    void SetUp() override {
        file = hive.path() + "/bootptab";
        Put(kBootptab);
    }
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before an editor reads it. Binary mode keeps CR LF as given.
    void Put(const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    std::string Get() { return Get(file); }
    // A file that cannot be opened reads as an empty string, so a missing file and an empty one
    // look the same here.
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The first two members are fakes of one type. Their order is what sends the delete question
    // to deleteBoxes and the rest to boxes; swapped, this would still compile.
    FrameServices Services() { return {boxes, deleteBoxes, choosers, help, sheets}; }
    // Both settings are written again at each call, so a test that starts several editors begins
    // each with the given mode and the fixture's file. Other settings, such as a column layout,
    // survive from one start to the next.
    std::unique_ptr<MainFrame> Start(int32_t application, std::vector<std::string> args = {"tabwright"}) {
        CEditorSettings::WriteInt("Application", application);
        CEditorSettings::WriteString("File", file);
        auto frame = InitInstance(args, settings, Services(), {});
        // InitInstance can return null, so callers assert the result. The wait matters because
        // later clicks take their positions from the laid-out window.
        if (frame) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        }
        return frame;
    }
    // Reads the model in its present row order, so the result shows the sorting as well as the
    // texts. The column is the model's number, whatever place the header shows it in.
    static std::vector<std::string> Column(EditorView* view, int column) {
        std::vector<std::string> texts;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            texts.push_back(view->model()->Text(row, column).toStdString());
        return texts;
    }
    // The column is a logical index, so this also hits a column that was moved. The middle of the
    // section is used because a press near its edge would start a resize: a section at 0 that is
    // 100 wide is clicked at 50.
    static void ClickHeader(EditorView* view, int column) {
        QHeaderView* header = view->list()->header();
        QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // Qt paints the indicator of Qt::DescendingOrder as an up arrow.
    static bool ArrowUp(EditorView* view) {
        // An ascending list therefore gives true here, and a second click on the same header gives
        // false.
        return view->list()->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    }
    // Rows are positions in the list as it is sorted now, so the numbers must be worked out again
    // after a sort, an add or a rename.
    static void Select(EditorView* view, std::vector<int> rows) {
        view->list()->selectionModel()->clearSelection();
        for (int row : rows)
            view->list()->selectionModel()->select(view->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Declared first, so XDG_CONFIG_HOME points at the test's folder before the other members are
    // built, and the folder is removed after they are gone.
    test::ScopedUserHive hive;
    std::string file;
    // Answers are queued in the order the boxes will appear, and shown keeps the boxes for
    // checking afterwards. Delete questions have a fake of their own, so their answers cannot be
    // taken by another box.
    qtk::FakeMessageBoxes boxes, deleteBoxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    ScriptedSheets sheets;
    CEditorSettings settings;
};

// The steps build on one another: each expected list and selection follows from the one before, so
// a step moved or dropped changes the numbers below it.
TEST_F(Frame, SortAddEditDeleteSaveAndTheServersReadTheSameHosts) {
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    EditorView* hosts = frame->hostsView();
    EXPECT_EQ(frame->windowTitle().toStdString(), "Tabwright - " + file);
    EXPECT_EQ(Column(hosts, 0), (std::vector<std::string>{"pc1", "pc2", "pc3"}));  // by name at start
    EXPECT_EQ(hosts->SelectedRows(), std::vector<int>{0});

    // Every column by a header click, and the same column again descending.
    const std::vector<std::vector<std::string>> ascending = {
        {"pc1", "pc2", "pc3"}, {"0000E8000001", "0000E8000002", "0000E8000003"},
        {"192.168.1.11", "192.168.1.12", "192.168.1.13"}, {"a.img", "b.img", "c.img"}, {"", "base", "base"},
        {"", "", "#second"}};
    // Name last: the list starts sorted by name, so a first click there reverses.
    for (int column : {1, 2, 3, 4, 5, 0}) {
        // The table is indexed by column, not by click. An empty text sorts first: pc2 has no
        // template and leads column 4, while its description, the only one, comes last in column
        // 5.
        ClickHeader(hosts, column);
        EXPECT_EQ(Column(hosts, column), ascending[column]) << column;
        EXPECT_EQ(hosts->list()->header()->sortIndicatorSection(), column);
        EXPECT_TRUE(ArrowUp(hosts));
    }
    // The loop ended on column 0, so the first click here sorts ascending and the second reverses.
    ClickHeader(hosts, 3);
    ClickHeader(hosts, 3);
    EXPECT_EQ(Column(hosts, 3), (std::vector<std::string>{"c.img", "b.img", "a.img"}));
    EXPECT_FALSE(ArrowUp(hosts));

    // Two selected rows stay selected through a sort by another column.
    Select(hosts, {0, 2});  // pc3 and pc2
    // Back in name order, pc2 and pc3 are rows 1 and 2, where before they were rows 2 and 0. The
    // selection follows the hosts and not the row numbers.
    frame->findChild<QAction*>("sort32789")->trigger();
    EXPECT_TRUE(frame->findChild<QAction*>("sort32789")->isChecked());
    EXPECT_EQ(hosts->SelectedRows(), (std::vector<int>{1, 2}));

    // Add: the next free number is offered; a name that sorts first lands on top.
    sheets.host = [](BootRecord& r) {
        // The script leaves the IP number alone, so the new host keeps the one that was offered.
        r.name = "aa";
        r.node = "0000E80000AA";
        return true;
    };
    frame->action(32771)->trigger();
    // An assertion that ends the test, because the next line reads the first entry.
    ASSERT_EQ(sheets.hostsShown.size(), 1u);
    EXPECT_EQ(sheets.hostsShown[0].FormatIpText(), "192.168.1.14");
    EXPECT_EQ(Column(hosts, 0), (std::vector<std::string>{"aa", "pc1", "pc2", "pc3"}));
    EXPECT_EQ(hosts->SelectedRows(), std::vector<int>{0});

    // Edit by double-click; Cancel leaves row and selection alone.
    Select(hosts, {3});
    // Row 3 is pc3. Renamed to pc0 it sorts between aa and pc1, so the selection has to move with
    // it to row 1.
    sheets.host = [](BootRecord& r) {
        r.name = "pc0";
        return true;
    };
    QTreeView* list = hosts->list();
    // Taken before the clicks, while row 3 is still the host to be edited. The rectangle is in
    // viewport coordinates, so the clicks go to the viewport too.
    const QPoint row3 = list->visualRect(hosts->model()->index(3, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row3);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row3);
    EXPECT_EQ(Column(hosts, 0), (std::vector<std::string>{"aa", "pc0", "pc1", "pc2"}));
    EXPECT_EQ(hosts->SelectedRows(), std::vector<int>{1});
    // Without a script the sheet reports Cancel, for which EditItem returns -1 instead of a row.
    sheets.host = nullptr;
    EXPECT_EQ(hosts->EditItem(1), -1);
    EXPECT_EQ(Column(hosts, 0), (std::vector<std::string>{"aa", "pc0", "pc1", "pc2"}));

    // Delete: No keeps, Yes deletes; the row after the last deleted is selected.
    Select(hosts, {0, 3});
    // One answer for each of the two triggers. After No the selection must still stand, since the
    // second trigger deletes the same two rows, aa and pc2.
    deleteBoxes.answers = {qtk::Answer::No, qtk::Answer::Yes};
    frame->action(32772)->trigger();
    EXPECT_EQ(hosts->model()->rowCount(), 4);
    frame->action(32772)->trigger();
    EXPECT_EQ(deleteBoxes.shown.back().text, "Delete the 2 selected items?");
    EXPECT_EQ(Column(hosts, 0), (std::vector<std::string>{"pc0", "pc1"}));
    // No row follows the deleted row 3, so the last of the two that are left is selected.
    EXPECT_EQ(hosts->SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(frame->windowTitle().toStdString(), "Tabwright - " + file + " [modified]");

    // The document already has a path, so saving asks for no name and takes the [modified] mark
    // off the title.
    frame->action(57603)->trigger();
    EXPECT_EQ(frame->windowTitle().toStdString(), "Tabwright - " + file);

    // The boot servers' own reader sees the same hosts.
    servers::BootpTable table;
    // Compiles the text read back from disk, so this checks the saved file and not the editor's
    // memory.
    table.Compile(Get(), nullptr);
    ASSERT_EQ(table.hostCount(), 2u);
    for (int i = 0; i < frame->doc().hosts.count(); ++i) {
        BootRecord host = frame->doc().hosts.At(i);
        // The table is searched with a 16-byte hardware address. The node fills the first six
        // bytes and the rest stay zero.
        uint8_t chaddr[16] = {};
        // Two hex digits make one byte: for 0000E8000001, b = 2 takes the digits at 4 and 5, E8,
        // which is 0xE8.
        for (int b = 0; b < 6; ++b) chaddr[b] = static_cast<uint8_t>(std::stoi(host.node.substr(b * 2, 2), nullptr, 16));
        const uint8_t* found = table.FindHost(chaddr);
        // Ends the test on a host that was not found, before RecordName is given a null pointer.
        ASSERT_NE(found, nullptr) << host.name;
        EXPECT_EQ(servers::BootpTable::RecordName(found), host.name);
    }
}

// PXE mode has no IP column, so the columns after Address move one to the left while the sort
// fields keep their numbers: view column 2 is sort field 3. The IP sort command is disabled to
// match.
TEST_F(Frame, PxeModeColumnsAndTemplatesTab) {
    auto frame = Start(kPxe);
    ASSERT_TRUE(frame);
    EditorView* hosts = frame->hostsView();
    EXPECT_EQ(hosts->model()->columnCount(), 5);
    ClickHeader(hosts, 2);  // "Image"
    EXPECT_EQ(hosts->rules().sortField(), 3);
    EXPECT_EQ(Column(hosts, 2), (std::vector<std::string>{"a.img", "b.img", "c.img"}));
    EXPECT_FALSE(frame->findChild<QAction*>("sort32784")->isEnabled());

    frame->tabs()->setCurrentIndex(1);
    EXPECT_EQ(frame->activeView(), frame->templatesView());
    // The same action serves both tabs, and its text changes with the active one.
    EXPECT_EQ(frame->action(32771)->text(), "&Add Template...");
    EXPECT_EQ(Column(frame->templatesView(), 0), std::vector<std::string>{"base"});
}

// The desktop servers name their kind: the run takes it, the stored mode stays.
TEST_F(Frame, HandOffRunsInTheModeItNames) {
    // The first two cases name the mode that is not stored, so they show which one wins. The third
    // passes the mode as a separate word.
    const struct {
        Application stored;
        const char* mode;
        bool pxe;
    } cases[] = {{kPxe, "--mode=bootp", false}, {kBootp, "--mode=pxe", true}, {kPxe, "--mode", true}};
    for (const auto& c : cases) {
        // The fake outlives each frame, so what an earlier pass recorded must be cleared before
        // the count is checked.
        sheets.hostsShown.clear();
        std::vector<std::string> args = {"tabwright", c.mode, "/0000E8000001", file};
        // Gives tabwright, --mode, pxe, the node, the file. The node and the file must still be
        // found although they stand one place later.
        if (std::string(c.mode) == "--mode") args.insert(args.begin() + 2, "pxe");
        auto frame = Start(c.stored, args);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->doc().settings().pxe, c.pxe) << c.mode;
        EXPECT_EQ(frame->doc().path(), file) << c.mode;
        ASSERT_EQ(sheets.hostsShown.size(), 1u) << c.mode;
        EXPECT_EQ(sheets.hostsShown[0].name, "pc1") << c.mode;
        EXPECT_EQ(CEditorSettings::GetInt("Application"), c.stored) << c.mode;
        frame->close();
    }
}

// A known node opens its host for editing, and an unknown one opens a new host with that node and
// the next free IP number filled in. The sheets are cancelled throughout, so the file stays the
// same for the next case.
TEST_F(Frame, HandOffEditsTheHostOrOffersANewOne) {
    struct Case {
        const char* arg;
        // How many sheets the start is to open. It is 0 for the node with eleven digits instead of
        // twelve; the editor still starts, and the expected texts are not looked at.
        int sheets;
        std::string shownName;
        std::string shownNode;
        std::string shownIp;
    };
    const Case cases[] = {
        {"/0000E8000002", 1, "pc2", "0000E8000002", "192.168.1.11"},
        {"/0000E8ABCDEF", 1, "", "0000E8ABCDEF", "192.168.1.14"},
        {"/0000e8000002", 1, "pc2", "0000E8000002", "192.168.1.11"},  // upper-cased, then found
        {"/0000e8abcdef", 1, "", "0000E8ABCDEF", "192.168.1.14"},
        {"/0000E8ABCDE", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        sheets.hostsShown.clear();
        auto frame = Start(kBootp, {"tabwright", c.arg});
        ASSERT_TRUE(frame);
        ASSERT_EQ(sheets.hostsShown.size(), static_cast<size_t>(c.sheets)) << c.arg;
        if (c.sheets) {
            EXPECT_EQ(sheets.hostsShown[0].name, c.shownName) << c.arg;
            EXPECT_EQ(sheets.hostsShown[0].node, c.shownNode) << c.arg;
            EXPECT_EQ(sheets.hostsShown[0].FormatIpText(), c.shownIp) << c.arg;
        }
        EXPECT_EQ(frame->doc().hosts.count(), 3);  // cancelled: nothing added
        EXPECT_FALSE(CEditorSettings::GetString("Program").empty());
        frame->close();
    }

    // The file a boot server serves, handed over after the node address, is
    // the one edited, whatever this editor opened last.
    const std::string served = hive.path() + "/served";
    std::ofstream(served) << "solo:ha=0000E8000009:ip=10.0.0.9:\n";
    for (const char* node : {"/0000e8000009", "/0000E8000010"}) {
        sheets.hostsShown.clear();
        auto frame = Start(kBootp, {"tabwright", node, served});
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->doc().path(), served);
        EXPECT_EQ(frame->windowTitle().toStdString(), "Tabwright - " + served);
        ASSERT_EQ(sheets.hostsShown.size(), 1u) << node;
        // A slash and twelve digits put the last digit at index 12, which tells the two nodes
        // apart.
        EXPECT_EQ(sheets.hostsShown[0].name, node[12] == '9' ? "solo" : "") << node;
        EXPECT_EQ(sheets.hostsShown[0].FormatIpText(), node[12] == '9' ? "10.0.0.9" : "10.0.0.10") << node;
        frame->close();
    }

    // Without a file opened at start the hand-off is ignored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tabwright", "/0000E8000002", hive.path() + "/none"},
          std::vector<std::string>{"tabwright", "/0000E8000002"}}) {
        sheets.hostsShown.clear();
        // Start stores this path again but does not create the file. The first pass names another
        // missing file as an argument; the second falls back on the stored path, which is missing
        // as well.
        std::filesystem::remove(file);
        auto frame = Start(kBootp, args);
        EXPECT_TRUE(sheets.hostsShown.empty());
        EXPECT_EQ(boxes.shown.back().text.toStdString(), "File not found:\n" + (args.size() == 3 ? args[2] : file));
        EXPECT_EQ(frame->windowTitle(), "Tabwright - Untitled");
    }
}

// Cancelling the first-run choice gives no window and leaves Program unset. Choosing a missing
// file still opens the editor and keeps the mode, but the path does not stay in the File setting.
TEST_F(Frame, FirstRunCancelledAndAMissingFile) {
    EXPECT_EQ(InitInstance({"tabwright"}, settings, Services(), [](auto&) { return false; }), nullptr);
    EXPECT_EQ(CEditorSettings::GetString("Program"), "");

    std::string missing = hive.path() + "/none";
    auto frame = InitInstance({"tabwright"}, settings, Services(),
                              [&](const CEditorSettings::ChoiceStore& store) {
                                  // The store function returns an error text, so empty means the
                                  // choice was stored. Returning true lets the start go on.
                                  return store(FirstRunChoice{kBootp, missing}).empty();
                              });
    ASSERT_TRUE(frame);
    EXPECT_EQ(boxes.shown.back().text.toStdString(), "File not found:\n" + missing);
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);
    EXPECT_EQ(CEditorSettings::GetString("File"), "");
    EXPECT_FALSE(CEditorSettings::GetString("Program").empty());
}

// A first start with a new file: Save As names it, and the next start opens it.
TEST_F(Frame, ANewFileSavedUnderANameIsTheNextStartsFile) {
    auto frame = InitInstance({"tabwright"}, settings, Services(), [&](const CEditorSettings::ChoiceStore& store) {
        return store(FirstRunChoice{kBootp, ""}).empty();
    });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->windowTitle(), "Tabwright - Untitled");
    // The last four fields are image, template, options and description. Left empty, they write no
    // tags, as the saved line below shows.
    frame->doc().hosts.Append(BootRecord{"n", "0000E8000010", BootRecord::ParseIp("10.0.0.1"), "", "", "", ""});
    const std::string saved = hive.path() + "/saved";
    choosers.answers = {QString::fromStdString(saved)};
    frame->action(57603)->trigger();
    // The chooser starts where a bootptab belongs (beside the program in a build tree).
    EXPECT_TRUE(choosers.calls.back().start.endsWith("/bootptab")) << choosers.calls.back().start.toStdString();
    EXPECT_EQ(CEditorSettings::GetString("File"), saved);
    EXPECT_EQ(Get(saved), "n:ha=0000E8000010:ip=10.0.0.1:\n");  // new files: LF, and no empty lines on top
    frame->close();

    // A fresh settings object, so the path can only come from what the first run stored. No
    // first-run choice is passed, as none is needed any more.
    CEditorSettings next;
    auto again = InitInstance({"tabwright"}, next, Services(), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->doc().path(), saved);
    EXPECT_EQ(again->doc().hosts.count(), 1);
}

// A file keeps its line end through an edit; Preferences turns every line,
// header and separators included, to the other form.
TEST_F(Frame, LineEndsFollowTheFileAndThenPreferences) {
    std::string crlf;
    for (char c : std::string(kBootptab)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Put(crlf);
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    // Makes a real change, so the save below writes an edited document and not just the text that
    // was read.
    frame->doc().hosts.Delete(frame->doc().hosts.FindName("pc3"));
    frame->action(57603)->trigger();
    const std::string afterEdit = Get();
    EXPECT_EQ(afterEdit.find("pc3"), std::string::npos);
    // A line written with a bare LF would make the first count larger than the second.
    EXPECT_EQ(std::count(afterEdit.begin(), afterEdit.end(), '\n'), std::count(afterEdit.begin(), afterEdit.end(), '\r'));

    // Set before the action is triggered, because the trigger does not return until the modal
    // dialog has closed.
    WhenModal<PreferencesDialog>([](PreferencesDialog* dialog) {
        EXPECT_TRUE(dialog->findChild<QRadioButton*>("radio1016")->isChecked());  // the file's CR LF
        dialog->findChild<QRadioButton*>("radio1015")->click();
        qtk::testing::ClickButton(dialog, "okButton");
    });
    frame->action(32801)->trigger();
    frame->action(57603)->trigger();
    std::string lf;
    // The expected file is the saved one with its CRs taken out, so anything else that Preferences
    // altered would show.
    for (char c : afterEdit)
        if (c != '\r') lf += c;
    EXPECT_EQ(Get(), lf);
    EXPECT_EQ(CEditorSettings::GetInt("LF"), 1);
}

// A user whose settings cannot be written is told so, and Preferences stays
// open instead of claiming a change that was not stored.
TEST_F(Frame, SettingsThatCannotBeStoredAreSaid) {
    CEditorSettings::WriteInt("Application", kBootp);
    CEditorSettings::WriteString("File", file);
    if (!hive.SetReadOnly(true)) GTEST_SKIP() << "cannot make a folder read-only here";
    auto frame = InitInstance({"tabwright"}, settings, Services(), {});
    ASSERT_TRUE(frame);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_TRUE(boxes.shown.back().text.startsWith("Error:\nThe setting \"")) << boxes.shown.back().text.toStdString();
    EXPECT_EQ(boxes.shown.back().icon, qtk::Icon::Error);

    // The start has already shown at least one error, so the test counts from here to see that
    // Preferences adds exactly one.
    const size_t before = boxes.shown.size();
    bool stayedOpen = false;
    WhenModal<PreferencesDialog>([&](PreferencesDialog* dialog) {
        dialog->findChild<QRadioButton*>("radio1014")->click();
        qtk::testing::ClickButton(dialog, "okButton");
        stayedOpen = dialog->isVisible();
        // The refused OK leaves the dialog open, so Cancel has to end it, or the trigger below
        // would not return.
        qtk::testing::ClickButton(dialog, "cancelButton");
    });
    frame->action(32801)->trigger();
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(boxes.shown.size(), before + 1);
    EXPECT_TRUE(boxes.shown.back().text.startsWith("Error:\nThe setting \"SingleFormat\" could not be stored in "));
    // The value in memory must stay as it was too, or this session would differ from what is
    // stored.
    EXPECT_EQ(settings.core.singleFormat, 0);
    hive.SetReadOnly(false);
    EXPECT_EQ(CEditorSettings::GetInt("SingleFormat"), 0);
}

TEST_F(Frame, EditHeaderRoundTripAndItsSize) {
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    QSize designed;
    WhenModal<EditHeaderDialog>([&](EditHeaderDialog* dialog) {
        designed = dialog->size();
        EXPECT_EQ(dialog->edit()->toPlainText(), "# site header");
        EXPECT_TRUE(qtk::testing::ClickButton(dialog, "helpButton"));
        // Typed with an empty line, a line without # and a line end at the bottom, to see each of
        // them brought into header form.
        dialog->edit()->setPlainText("# site header\n\nnew line\n");
        dialog->resize(dialog->minimumSize() + QSize(100, 50));
        qtk::testing::ClickButton(dialog, "okButton");
    });
    frame->action(32773)->trigger();
    EXPECT_EQ(help.shown, std::vector<int>{41});
    // The empty line becomes #, new line becomes #new line, and the last line end is dropped.
    // Lines are joined by CR LF in memory although this file uses LF.
    EXPECT_EQ(frame->doc().header, "# site header\r\n#\r\n#new line");
    EXPECT_TRUE(frame->windowTitle().endsWith(" [modified]"));
    frame->action(57603)->trigger();
    // Reads the saved file back: the added # line must return as part of the header, and the three
    // hosts must still be found after it.
    ASSERT_TRUE(frame->doc().OnOpenDocument(file));
    EXPECT_EQ(frame->doc().header, "# site header\r\n#\r\n#new line");
    EXPECT_EQ(frame->doc().hosts.count(), 3);

    // The dialog opens at its designed size again; Cancel changes nothing.
    WhenModal<EditHeaderDialog>([&](EditHeaderDialog* dialog) {
        EXPECT_EQ(dialog->size(), designed);
        qtk::testing::ClickButton(dialog, "cancelButton");
    });
    frame->action(32773)->trigger();
    EXPECT_FALSE(frame->doc().IsModified());
}

// Changing the mode means closing the editor, so unsaved work is asked about first. The new mode
// is stored if the close goes through; after Cancel the old one stays.
TEST_F(Frame, ModeChangeCancelKeepsTheWorkAndNoCloses) {
    CEditorSettings::WriteString("Hosts.Field order", "1 0 2 3 4 5");
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    frame->doc().hosts.Delete(0);
    auto choosePxe = [](PreferencesDialog* dialog) {
        dialog->findChild<QRadioButton*>("radio1039")->click();
        EXPECT_FALSE(dialog->findChild<QWidget*>("ip110")->isEnabled());
        qtk::testing::ClickButton(dialog, "okButton");
    };
    // The first answer is for the restart notice, the second for the question about saving.
    boxes.answers = {qtk::Answer::Ok, qtk::Answer::Cancel};
    WhenModal<PreferencesDialog>(choosePxe);
    frame->action(32801)->trigger();
    EXPECT_EQ(boxes.shown.at(0).text.toStdString(),
              "When changing the application you must restart the editor for the new setting to take effect.\n\n"
              "The Editor will now close.");
    EXPECT_EQ(boxes.shown.at(1).buttons, qtk::Buttons::YesNoCancel);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->doc().IsModified());
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);

    boxes.answers = {qtk::Answer::Ok, qtk::Answer::No};
    WhenModal<PreferencesDialog>(choosePxe);
    frame->action(32801)->trigger();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kPxe);
    // An ordinary close stores the widths. This one leaves them empty, and the order keeps the
    // value written before the start.
    EXPECT_EQ(CEditorSettings::GetString("Hosts.Field width"), "");
    EXPECT_EQ(CEditorSettings::GetString("Hosts.Field order"), "1 0 2 3 4 5");
    EXPECT_EQ(Get(), kBootptab);  // No: nothing saved
}

TEST_F(Frame, FileCommandsOfferToSaveFirst) {
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    const std::string other = hive.path() + "/other";
    std::ofstream(other) << "solo:ha=0000E8000009:ip=10.0.0.9:\n";
    frame->doc().hosts.Delete(0);

    // Cancel keeps the work; No drops it and opens the other file.
    choosers.answers = {QString::fromStdString(other), QString::fromStdString(other)};
    boxes.answers = {qtk::Answer::Cancel, qtk::Answer::No};
    frame->action(57601)->trigger();
    EXPECT_EQ(boxes.shown.back().text.toStdString(), "Save changes to " + file + "?");
    EXPECT_EQ(frame->doc().hosts.count(), 2);
    frame->action(57601)->trigger();
    EXPECT_EQ(frame->doc().path(), other);
    EXPECT_EQ(Column(frame->hostsView(), 0), std::vector<std::string>{"solo"});
    EXPECT_EQ(CEditorSettings::GetString("File"), other);
    EXPECT_EQ(Get(), kBootptab);

    // New, then Save asks for a name; closing with unsaved work asks too.
    frame->action(57600)->trigger();
    EXPECT_EQ(frame->windowTitle(), "Tabwright - Untitled");
    frame->doc().SetHeaderFromEdit("# fresh");
    const std::string saved = hive.path() + "/saved";
    choosers.answers = {QString::fromStdString(saved)};
    frame->action(57603)->trigger();
    EXPECT_EQ(frame->doc().path(), saved);
    EXPECT_EQ(frame->windowTitle().toStdString(), "Tabwright - " + saved);
    EXPECT_EQ(CEditorSettings::GetString("File"), saved);
    frame->doc().hosts.Append(BootRecord{"n", "0000E8000010", 0, "", "", "", ""});
    boxes.answers = {qtk::Answer::Cancel};
    // Cancel makes the window refuse to close, which close reports as false.
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(Frame, KeysReachTheirCommands) {
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    // Keys that belong to actions reach them only in an active window, so the test waits for that
    // and gives the list the focus before typing.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QTreeView* list = frame->hostsView()->list();
    list->setFocus();

    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(sheets.hostsShown.size(), 1u);
    // No keeps the rows, so the delete key is shown to ask without changing the list for the steps
    // after it.
    deleteBoxes.answers = {qtk::Answer::No};
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(deleteBoxes.shown.size(), 1u);
    EXPECT_EQ(deleteBoxes.shown[0].text, "Delete the selected item?");
    QTest::keyClick(list, Qt::Key_F1);
    EXPECT_EQ(help.shown, std::vector<int>{0});

    // A double-click beside the rows, with nothing selected, edits nothing.
    list->selectionModel()->clearSelection();
    // Five pixels above the bottom edge lies below the three rows, so the double-click hits no
    // item.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 5));
    EXPECT_EQ(sheets.hostsShown.size(), 1u);
}

// The order lists columns as shown from left to right, while the widths go by logical column.
// Logical column 2 thus stands first but takes the third width, 70. Sort field 9 does not exist
// and becomes 0.
TEST_F(Frame, ColumnLayoutIsStoredAndApplied) {
    CEditorSettings::WriteString("Hosts.Field order", "2 0 1 3 4 5");
    CEditorSettings::WriteString("Hosts.Field width", "50 60 70 80 90 99");
    CEditorSettings::WriteInt("Hosts.Sort field", 9);
    auto frame = Start(kBootp);
    ASSERT_TRUE(frame);
    QHeaderView* header = frame->hostsView()->list()->header();
    EXPECT_EQ(header->logicalIndex(0), 2);  // IP shown first
    EXPECT_EQ(header->sectionSize(2), 70);
    EXPECT_EQ(frame->hostsView()->rules().sortField(), 0);
    // Changes one width and the sort field, so the close must write both and leave the order as it
    // was.
    header->resizeSection(0, 140);
    ClickHeader(frame->hostsView(), 1);
    frame->close();
    EXPECT_EQ(CEditorSettings::GetString("Hosts.Field order"), "2 0 1 3 4 5");
    EXPECT_EQ(CEditorSettings::GetString("Hosts.Field width"), "140 60 70 80 90 99");
    EXPECT_EQ(CEditorSettings::GetInt("Hosts.Sort field"), 1);

    // In PXE mode the same values: the order still fits, the six widths do not.
    auto pxe = Start(kPxe);
    ASSERT_TRUE(pxe);
    header = pxe->hostsView()->list()->header();
    EXPECT_EQ(header->logicalIndex(0), 2);
    // All widths fall back to the defaults together, here 100 for the first column and 225 for the
    // last. None of the stored six is used.
    EXPECT_EQ(header->sectionSize(0), 100);
    EXPECT_EQ(header->sectionSize(4), 225);
}

}  // namespace
