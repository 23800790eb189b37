// The sheets and tool dialogs wired to their rules: offscreen, widgets found
// by object name, boxes and choosers answered by doubles.
#include "edit_sheets_qt.h"
#include "editor_view.h"
#include "host_tools_ui.h"
#include "main_frame.h"
#include "../../tests/user_hive.h"

#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/property_sheet.h"
#include "qtk/testing/offscreen.h"
#include "tabeditor/edit_pages.h"
#include "tabeditor/editor_doc.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>

using namespace tabeditor;
using qtk::testing::WhenModal;
namespace fs = std::filesystem;

namespace {

// Two templates and three hosts. "pc2" and "PC2" differ only in case, which the program counts as
// a duplicate, and the addresses .11 to .13 leave .14 as the next one. Many row numbers and texts
// expected below depend on these lines and their order.
const char kBootptab[] =
    "base:ha=:sm=255.255.255.0:\n"
    "lab:ha=:hd=/tftp:\n"
    "pc1:tc=base:ha=0000E8000001:ip=192.168.1.11:bf=a.img:\n"
    "pc2:ha=0000E8000002:ip=192.168.1.12:bf=b.img:\n"
    "PC2:ha=0000E8000003:ip=192.168.1.13:\n";

// Finds a descendant at any depth. Where pages share an object name, search below the page
// instead. A missing widget is reported by name and comes back as null, since a fatal assertion
// cannot be used in a function that returns a value.
template <class W>
W* Child(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(name);
    EXPECT_TRUE(w) << name;
    return w;
}

// Gives an empty string when no box was shown, so a comparison fails instead of reading past the
// list.
QString LastText(qtk::FakeMessageBoxes& boxes) {
    return boxes.shown.empty() ? QString() : boxes.shown.back().text;
}

// The doubles behind one test. What Make returns refers to these members, so this object must
// outlive the sheets and tools built from it.
struct Services {
    FakeCaptionedBoxes boxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    std::vector<std::vector<std::string>> spawned;
    std::string programDir = "/nonexistent";
    SheetServices Make() {
        // The program folder is copied here, so a test that changes it must do so before calling
        // Make. The spawn callback only records its arguments; no process is started.
        return {boxes, choosers, &help, programDir,
                [this](const std::vector<std::string>& argv) { spawned.push_back(argv); }};
    }
};

// Works on a document alone, without a main window. The settings come before the document because
// it is built with their address, and members are built in the order they are declared.
class Sheets : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on an unread document.
    void SetUp() override { ASSERT_TRUE(doc.ReadText(kBootptab)); }
    test::ScopedUserHive hive;
    EditorSettings settings;
    CEditorDoc doc{nullptr, &settings};
    Services services;
};

}  // namespace

// Walks the three pages in order, checking that a refused value blocks the page change and that OK
// writes the values into the caller's record.
TEST_F(Sheets, EditHostChecksEachPageAndStoresOnOk) {
    QtEditSheets sheets(services.Make());
    // This is a copy, so the sheet's changes show up in it and not in the document.
    BootRecord record = doc.hosts.At(0);  // pc1
    auto sheet = sheets.MakeHostSheet(nullptr, doc, record);
    sheet->show();
    EXPECT_EQ(sheet->windowTitle(), "Edit Host");
    EXPECT_FALSE(sheet->findChild<QPushButton*>("applyButton")->isVisible());
    auto* name = Child<QLineEdit>(sheet.get(), "edit1000");
    auto* node = Child<QLineEdit>(sheet.get(), "edit109");
    EXPECT_EQ(name->text(), "pc1");
    EXPECT_EQ(Child<QLineEdit>(sheet.get(), "ip110")->text(), "192.168.1.11");

    // Another host's name keeps the page open with the error.
    name->setText("PC2");
    EXPECT_FALSE(sheet->SetCurrentPage(1));
    EXPECT_EQ(LastText(services.boxes.boxes["Edit Host"]), "Error: Duplicate host name.");
    EXPECT_EQ(sheet->currentIndex(), 0);

    // Typed node letters become capitals; the name follows the node when asked.
    node->clear();
    QTest::keyClicks(node, "e8000009");
    EXPECT_EQ(node->text(), "E8000009");
    // The name box is locked while the name is taken from the node address.
    Child<QCheckBox>(sheet.get(), "check1006")->setChecked(true);
    EXPECT_FALSE(name->isEnabled());
    // The part left empty counts as 0, so this is stored as 192.168.0.20.
    Child<QLineEdit>(sheet.get(), "ip110")->setText("192.168..20");
    ASSERT_TRUE(sheet->SetCurrentPage(1));

    auto* templ = Child<QComboBox>(sheet.get(), "combo402");
    EXPECT_EQ(templ->count(), 3);  // base, lab and the blank entry
    EXPECT_EQ(templ->currentText(), "base");
    templ->setCurrentIndex(1);
    // Searched below the Options page itself, so that a field of the same name on another page
    // cannot be found instead.
    auto* options = sheet->findChild<QWidget*>("dialog105")->findChild<QPlainTextEdit*>("edit1003");
    options->setPlainText("ds=10.0.0.1\nbf=other.img");
    EXPECT_FALSE(sheet->SetCurrentPage(2));
    EXPECT_EQ(LastText(services.boxes.boxes["Edit Host"]), "Error:\nThe options may not set \"bf=\".");
    options->setPlainText("ds=10.0.0.1\n\n  gw=10.0.0.2\n");
    ASSERT_TRUE(sheet->SetCurrentPage(2));
    Child<QPlainTextEdit>(sheet.get(), "edit1002")->setPlainText("first\n#second");
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    // Eight characters were typed; the node is filled up with zeros on the left to twelve, and the
    // name takes this full form.
    EXPECT_EQ(record.name, "0000E8000009");
    EXPECT_EQ(record.node, "0000E8000009");
    EXPECT_EQ(record.ip, BootRecord::ParseIp("192.168.0.20"));
    EXPECT_EQ(record.templ, "lab");
    EXPECT_EQ(record.options, "ds=10.0.0.1:gw=10.0.0.2");
    // Only the first line lacked its "#", so only that one gains it.
    EXPECT_EQ(record.description, "#first\n#second");
}

// The next number has to pass over the addresses in use, and PXE mode has to switch off both the
// address field and its button.
TEST_F(Sheets, NextIpAndPxeMode) {
    QtEditSheets sheets(services.Make());
    BootRecord record = doc.hosts.At(0);
    auto sheet = sheets.MakeHostSheet(nullptr, doc, record);
    sheet->show();
    ASSERT_TRUE(qtk::testing::ClickButton(sheet.get(), "button1003"));
    EXPECT_EQ(Child<QLineEdit>(sheet.get(), "ip110")->text(), "192.168.1.14");
    sheet->reject();

    // The document was built with a pointer to these settings, so a sheet made after this line
    // sees the new mode without a reload.
    settings.pxe = true;
    auto pxeSheet = sheets.MakeHostSheet(nullptr, doc, record);
    pxeSheet->show();
    EXPECT_FALSE(Child<QLineEdit>(pxeSheet.get(), "ip110")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(pxeSheet.get(), "button1003")->isEnabled());
}

TEST_F(Sheets, EditTemplateAndTheImageButtons) {
    fs::path dir = hive.path() + "/prog";
    fs::create_directories(dir);
    // Has to come before Make, which copies the folder.
    services.programDir = dir.string();
    QtEditSheets sheets(services.Make());
    BootRecord record;
    auto sheet = sheets.MakeTemplateSheet(nullptr, doc, record);
    sheet->show();
    EXPECT_EQ(sheet->windowTitle(), "Edit Template");
    // Without a name the sheet refuses OK and stays open, so the same sheet serves the rest of the
    // test.
    sheet->accept();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(LastText(services.boxes.boxes["Edit Template"]), "Error:\nYou must provide a name for this template.");

    // Browse: the choice gives the field its name and "Image path" its folder.
    services.choosers.answers.push_back(QString::fromStdString(dir.string() + "/pxe.img"));
    ASSERT_TRUE(qtk::testing::ClickButton(sheet.get(), "button1002"));
    // With no folder stored and nothing in the field, the chooser starts at the bare pattern.
    EXPECT_EQ(services.choosers.calls.back().start, "*.img");
    auto* image = Child<QLineEdit>(sheet.get(), "edit1001");
    EXPECT_EQ(image->text(), "pxe.img");
    // The stored folder keeps its final slash.
    EXPECT_EQ(CEditorSettings::GetString("Image path"), dir.string() + "/");

    // Edit Image: the program beside this one is looked for first.
    ASSERT_TRUE(qtk::testing::ClickButton(sheet.get(), "button210"));
    EXPECT_EQ(LastText(services.boxes.boxes[kTabwrightTitle]), "Varnel Imagewright was not found.");
    // Empty files are enough, because the program is only looked for and its start goes to the
    // recording callback.
    std::ofstream(dir / "imagewright") << "";
    std::ofstream(dir / "pxe.img") << "";
    ASSERT_TRUE(qtk::testing::ClickButton(sheet.get(), "button210"));
    ASSERT_EQ(services.spawned.size(), 1u);
    // The field holds just "pxe.img"; the full path comes from joining it to the folder the browse
    // stored.
    EXPECT_EQ(services.spawned[0],
              (std::vector<std::string>{(dir / "imagewright").string(), (dir / "pxe.img").string()}));

    Child<QLineEdit>(sheet.get(), "edit1000")->setText("new");
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(record.name, "new");
    EXPECT_EQ(record.image, "pxe.img");
}

// Neither the document nor the record holds an address to count from. The message appears under
// the program's title, not under "Edit Host", and the field stays empty.
TEST_F(Sheets, NextIpWithNothingToCountFrom) {
    CEditorDoc empty{nullptr, &settings};
    ASSERT_TRUE(empty.ReadText(""));
    QtEditSheets sheets(services.Make());
    BootRecord record;
    auto sheet = sheets.MakeHostSheet(nullptr, empty, record);
    sheet->show();
    ASSERT_TRUE(qtk::testing::ClickButton(sheet.get(), "button1003"));
    EXPECT_EQ(LastText(services.boxes.boxes[kTabwrightTitle]).toStdString(), kNoStartingIp);
    EXPECT_EQ(Child<QLineEdit>(sheet.get(), "ip110")->text(), "");
}

// The limits hold for typing: an empty field takes no more than its limit,
// a longer value shown from the file takes nothing more.
TEST_F(Sheets, LimitsHoldForTypingOnly) {
    QtEditSheets sheets(services.Make());
    BootRecord record = doc.hosts.At(0);
    // Longer than the name limit, as a value read from a file may be.
    record.name = std::string(150, 'n');
    auto sheet = sheets.MakeHostSheet(nullptr, doc, record);
    sheet->show();
    auto* name = Child<QLineEdit>(sheet.get(), "edit1000");
    EXPECT_EQ(name->text().size(), 150);
    // Moves the cursor to the end without selecting, so typing would add to the text and not
    // replace it.
    name->end(false);
    QTest::keyClicks(name, "xyz");
    EXPECT_EQ(name->text().size(), 150);
    // The maximum falls with the text from 150 to 149, so the three keys that follow find no room.
    name->backspace();
    QTest::keyClicks(name, "xyz");
    EXPECT_EQ(name->text().size(), 149);  // shortened: still over the limit
    // An empty field is back at its normal limit, and 130 keys are more than it takes.
    name->clear();
    QTest::keyClicks(name, QString(130, 'a'));
    EXPECT_EQ(name->text().size(), kNameLimit);
    auto* node = Child<QLineEdit>(sheet.get(), "edit109");
    node->clear();
    // Thirteen characters are typed; the last is dropped and the letter becomes a capital.
    QTest::keyClicks(node, "0000e80000011");
    EXPECT_EQ(node->text(), "0000E8000001");

    // Set after the sheet was made, yet the Options page shows it: the page reads the record when
    // it is first opened.
    record.options = std::string(300, 'o');
    ASSERT_TRUE(sheet->SetCurrentPage(1));
    auto* options = sheet->findChild<QWidget*>("dialog105")->findChild<QPlainTextEdit*>("edit1003");
    EXPECT_EQ(options->toPlainText(), QString(300, 'o'));
    options->moveCursor(QTextCursor::End);
    QTest::keyClicks(options, "xyz");
    EXPECT_EQ(options->toPlainText(), QString(300, 'o'));
    options->moveCursor(QTextCursor::Start);
    QTest::keyClick(options, Qt::Key_Delete);
    QTest::keyClicks(options, "xy");
    EXPECT_EQ(options->toPlainText(), QString(299, 'o'));  // shortened: still over the limit
    options->clear();
    // More keys than the limit, typed into an emptied box, stop exactly at the limit.
    QTest::keyClicks(options, QString(300, 'o'));
    EXPECT_EQ(options->toPlainText().size(), kOptionsLimit);
    sheet->reject();
}

// The choice and the remembered folder are separate: the field takes the new name even when the
// settings cannot be written, and the old folder stays stored.
TEST_F(Sheets, AnImageFolderThatCannotBeStoredIsSaid) {
    QtEditSheets sheets(services.Make());
    BootRecord record;
    auto sheet = sheets.MakeTemplateSheet(nullptr, doc, record);
    sheet->show();
    // Stored while writing still works, so the last check can tell an unchanged value from an
    // empty one.
    ASSERT_EQ(CEditorSettings::WriteString("Image path", "/old/"), "");
    if (!hive.SetReadOnly(true)) GTEST_SKIP() << "cannot make a folder read-only here";
    services.choosers.answers.push_back(QString("/srv/images/pxe.img"));
    ASSERT_TRUE(qtk::testing::ClickButton(sheet.get(), "button1002"));
    EXPECT_EQ(Child<QLineEdit>(sheet.get(), "edit1001")->text(), "pxe.img");
    EXPECT_TRUE(LastText(services.boxes.boxes[kTabwrightTitle])
                    .startsWith("Error:\nThe setting \"Image path\" could not be stored in "));
    EXPECT_EQ(CEditorSettings::GetString("Image path"), "/old/");
}

namespace {

// Runs the tools in a real main window that has loaded the sample file. Declaration order matters:
// the sheets are built from the services, and the frame, declared after the sheets and boxes it
// uses, is destroyed before them.
class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        file = hive.path() + "/bootptab";
        std::ofstream(file) << kBootptab;
        // The mode and the file name are put in the settings first, because InitInstance is given
        // no file on its command line and opens the one named there.
        CEditorSettings::WriteInt("Application", kBootp);
        CEditorSettings::WriteString("File", file);
        frame = InitInstance({"tabwright"}, settings,
                             {frameBoxes, frameBoxes, services.choosers, services.help, sheets}, {});
        ASSERT_TRUE(frame);
        tools = new HostTools(*frame, services.Make());
        hosts = frame->hostsView();
    }
    // Reads the first column row by row, so the names come in the order the list shows, which
    // changes with a sort.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int row = 0; row < hosts->model()->rowCount(); ++row)
            names.push_back(hosts->model()->Text(row, 0).toStdString());
        return names;
    }
    void Select(std::vector<int> rows) {
        hosts->list()->selectionModel()->clearSelection();
        // Each row is added to the selection without clearing it, which is why the old selection
        // is cleared once before the loop. The Rows flag widens the single index to its whole row.
        for (int row : rows)
            hosts->list()->selectionModel()->select(hosts->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    test::ScopedUserHive hive;
    std::string file;
    Services services;
    qtk::FakeMessageBoxes frameBoxes;
    QtEditSheets sheets{services.Make()};
    CEditorSettings settings;
    std::unique_ptr<MainFrame> frame;
    HostTools* tools = nullptr;
    EditorView* hosts = nullptr;
};

}  // namespace

// The four commands act on hosts, so they must go dead on the other tab and come back on return.
TEST_F(Tools, CommandsBelongToTheHostsTab) {
    EXPECT_TRUE(frame->action(57636)->isEnabled());
    EXPECT_TRUE(frame->action(32805)->isEnabled());
    frame->tabs()->setCurrentIndex(1);
    // In this order: Find, Reassign, Reassign IP Numbers and Check For Errors.
    for (int id : {57636, 57641, 32805, 32802}) EXPECT_FALSE(frame->action(id)->isEnabled()) << id;
    frame->tabs()->setCurrentIndex(0);
    EXPECT_TRUE(frame->action(32802)->isEnabled());
}

TEST_F(Tools, FindSelectsTheMatchesAndReports) {
    EXPECT_EQ(Names(), (std::vector<std::string>{"pc1", "pc2", "PC2"}));
    // The handler is set up before the command is triggered, because trigger does not return until
    // the modal dialog is closed.
    WhenModal<FindHostDialog>([](FindHostDialog* d) {
        Child<QLineEdit>(d, "edit15")->setText("pc2");
        Child<QCheckBox>(d, "check1000")->setChecked(false);
        Child<QCheckBox>(d, "check1001")->setChecked(false);
        Child<QCheckBox>(d, "check109")->setChecked(false);
        Child<QCheckBox>(d, "check110")->setChecked(false);
        qtk::testing::ClickButton(d, "okButton");  // no field: refused, stays open
        EXPECT_TRUE(d->isVisible());
        Child<QCheckBox>(d, "check1000")->setChecked(true);
        qtk::testing::ClickButton(d, "okButton");
    });
    frame->action(57636)->trigger();
    // The search ignores case: "pc2" finds both spellings and is reported in capitals.
    EXPECT_EQ(LastText(services.boxes.boxes["Find Host"]), "Found 2 items containing \"PC2\".");
    // Both messages go to one caption, so the refusal is the first in its list and the result the
    // last.
    EXPECT_EQ(services.boxes.boxes["Find Host"].shown.front().text, "Please select at least one field to search.");
    EXPECT_EQ(hosts->SelectedRows(), (std::vector<int>{1, 2}));
}

// Follows one error line through its life: made by the checks, used to select hosts, adjusted
// after a sort, and gone with its window.
TEST_F(Tools, ErrorsWindowSelectsHostsAndFollowsTheList) {
    WhenModal<CheckErrorsDialog>([](CheckErrorsDialog* d) {
        EXPECT_TRUE(Child<QCheckBox>(d, "check1026")->isChecked());  // all on at first
        // Clearing this box must also disable check1024, which depends on it.
        Child<QCheckBox>(d, "check110")->setChecked(false);
        EXPECT_FALSE(Child<QCheckBox>(d, "check1024")->isEnabled());
        qtk::testing::ClickButton(d, "okButton");
    });
    frame->action(32802)->trigger();
    ErrorsWindow* window = tools->errorsWindow();
    ASSERT_TRUE(window && window->isVisible());
    QListWidget* list = window->list();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "Duplicate name pc2");
    EXPECT_EQ(list->item(1)->text(), "No duplicate node addresses found.");

    list->setCurrentRow(0);
    EXPECT_EQ(hosts->SelectedRows(), (std::vector<int>{1, 2}));

    // A sort by node address, descending: the line follows the two hosts.
    hosts->SortAndShow(1, true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"PC2", "pc2", "pc1"}));
    EXPECT_EQ(tools->errors().RowsOf(0), (std::vector<int>{0, 1}));
    // Row 0 is already current and choosing it again would signal nothing, so another row is
    // chosen in between.
    list->setCurrentRow(1);
    list->setCurrentRow(0);
    EXPECT_EQ(hosts->SelectedRows(), (std::vector<int>{0, 1}));

    qtk::testing::ClickButton(window, "button2");
    // The tools hold the window through a QPointer, which turns null once the window is destroyed.
    // That happens from the event loop, so the test waits for it.
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return tools->errorsWindow() == nullptr; }));
}

// Size changes are not remembered: after the window is enlarged and closed, the next one opens at
// the designed size, which is also the minimum.
TEST_F(Tools, TheErrorsWindowOpensAtItsDesignedSize) {
    tools->OpenErrors();
    ErrorsWindow* window = tools->errorsWindow();
    ASSERT_TRUE(window);
    const QSize designed = window->size();
    EXPECT_EQ(designed, window->minimumSize());
    window->resize(designed + QSize(120, 80));
    qtk::testing::ClickButton(window, "button2");
    ASSERT_TRUE(qtk::testing::WaitUntil([&] { return tools->errorsWindow() == nullptr; }));
    tools->OpenErrors();
    ASSERT_TRUE(tools->errorsWindow());
    EXPECT_EQ(tools->errorsWindow()->size(), designed);
}

// The open Errors window has to refresh itself when a host is edited; the test never opens it a
// second time.
TEST_F(Tools, AnEditThroughTheSheetRunsTheChecksAgain) {
    tools->OpenErrors();
    ASSERT_EQ(tools->errorsWindow()->list()->item(0)->text(), "Duplicate name pc2");
    WhenModal<qtk::PropertySheet>(
        [](qtk::PropertySheet* sheet) {
            Child<QLineEdit>(sheet, "edit1000")->setText("pc3");
            qtk::testing::ClickButton(sheet, "okButton");
        },
        "sheetEditHost");
    // Blocks until the handler above has pressed OK. The rename ends the clash with row 1.
    hosts->EditItem(2);  // PC2
    EXPECT_EQ(Names(), (std::vector<std::string>{"pc1", "pc2", "pc3"}));
    EXPECT_EQ(tools->errorsWindow()->list()->item(0)->text(), "No duplicate names found.");
}

TEST_F(Tools, ReassignSelectedHosts) {
    // Leaves out the row in between, so a change that spread over the whole range would be
    // noticed.
    Select({0, 2});
    WhenModal<ReassignDialog>([](ReassignDialog* d) {
        Child<QLineEdit>(d, "edit1001")->setText("new.img");
        Child<QComboBox>(d, "combo402")->setCurrentIndex(1);  // lab
        qtk::testing::ClickButton(d, "okButton");
    });
    frame->action(57641)->trigger();
    for (int row : {0, 2}) {
        EXPECT_EQ(frame->doc().hosts.At(row).image, "new.img");
        EXPECT_EQ(frame->doc().hosts.At(row).templ, "lab");
    }
    EXPECT_EQ(frame->doc().hosts.At(1).image, "b.img");
    // The selection has to survive the refresh that follows the change.
    EXPECT_EQ(hosts->SelectedRows(), (std::vector<int>{0, 2}));
}

TEST_F(Tools, ReassignIpNumbers) {
    hosts->list()->selectionModel()->clearSelection();
    WhenModal<ReassignIpDialog>([this](ReassignIpDialog* d) {
        // The dialog proposes the address pc1 already has as the start.
        EXPECT_EQ(Child<QLineEdit>(d, "ip110")->text(), "192.168.1.11");
        Child<QLineEdit>(d, "ip110")->setText("10.0.0.5");
        // This choice limits the work to selected hosts. None are selected, so OK is refused and
        // the dialog stays open for the second try.
        Child<QRadioButton>(d, "radio1037")->setChecked(true);
        qtk::testing::ClickButton(d, "okButton");  // nothing selected: refused
        EXPECT_EQ(LastText(services.boxes.boxes["Reassign IP Numbers"]), "Please select the hosts to reassign.");
        Child<QRadioButton>(d, "radio1036")->setChecked(true);
        qtk::testing::ClickButton(d, "okButton");
    });
    frame->action(32805)->trigger();
    std::vector<std::string> ips;
    for (int row = 0; row < 3; ++row) ips.push_back(frame->doc().hosts.At(row).FormatIpText());
    // Numbers are given in row order, one up for each host from the typed start.
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "10.0.0.7"}));
}

namespace {

// Options T110 to T129 of 303 characters in all.
std::string LongOptions() {
    std::string options;
    for (int tag = 110; tag <= 129; ++tag) {
        if (!options.empty()) options += ':';
        options += "T" + std::to_string(tag) + "=\"" + (tag < 114 ? "abcdefgh" : "abcdefg") + "\"";
    }
    return options;
}

std::string Slurp(const std::string& path) {
    // Binary mode keeps line ends as they are, which a comparison byte for byte needs.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Values longer than their fields come back whole: Edit, every page, OK and
// Save leave the file as it was, byte for byte.
TEST_F(Tools, LongValuesSurviveEditAndSave) {
    const std::string options = LongOptions();
    ASSERT_EQ(options.size(), 303u);
    std::string description;
    // Ten lines of 51 characters with their line ends make 510, and the last line adds 19, for
    // 529.
    for (int line = 0; line < 10; ++line) description += "#" + std::string(49, 'd') + "\n";
    description += "#" + std::string(18, 'd');
    ASSERT_EQ(description.size(), 529u);
    const std::string name(150, 'n'), image(159, 'i');
    // The host names two templates: the first "tc=" is its template and the second has to survive
    // as an option.
    const std::string text = "lab:" + options + ":\n\n" + description + "\n" + name +
                             ":tc=lab:tc=extra:ha=0000E8000001:ip=192.168.1.11:bf=" + image + ":\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // The frame loaded the sample file during setup, so the rewritten file has to be opened again.
    ASSERT_TRUE(frame->OpenAtStart(file));
    ASSERT_EQ(frame->doc().hosts.At(0).description.size(), 529u);

    WhenModal<qtk::PropertySheet>(
        [&](qtk::PropertySheet* sheet) {
            auto* shown = sheet->findChild<QPlainTextEdit*>("edit1003");
            EXPECT_EQ(shown->toPlainText().toStdString().size(), options.size());
            EXPECT_TRUE(sheet->SetCurrentPage(1));
            qtk::testing::ClickButton(sheet, "okButton");
        },
        "sheetEditTemplate");
    // EditItem gives back the row after OK; a cancelled sheet gives -1.
    EXPECT_EQ(frame->templatesView()->EditItem(0), 0);

    // The second "tc=" the reader kept among the options passes the Options page.
    WhenModal<qtk::PropertySheet>(
        [&](qtk::PropertySheet* sheet) {
            EXPECT_EQ(Child<QLineEdit>(sheet, "edit1000")->text().size(), 150);
            EXPECT_EQ(Child<QLineEdit>(sheet, "edit1001")->text().size(), 159);
            EXPECT_TRUE(sheet->SetCurrentPage(1));
            EXPECT_TRUE(sheet->SetCurrentPage(2));
            EXPECT_EQ(Child<QPlainTextEdit>(sheet, "edit1002")->toPlainText().toStdString(), description);
            qtk::testing::ClickButton(sheet, "okButton");
        },
        "sheetEditHost");
    EXPECT_EQ(hosts->EditItem(0), 0);
    EXPECT_TRUE(services.boxes.boxes["Edit Host"].shown.empty());
    // OK marks the document as changed even though no value differs, so the save that follows has
    // something to write.
    EXPECT_TRUE(frame->doc().IsModified());
    frame->action(57603)->trigger();
    EXPECT_EQ(Slurp(file), text);
}

// A node address too long for its field is shown whole and refused like a
// typed one, instead of being cut to 12 characters.
TEST_F(Tools, AThirteenCharacterNodeFromTheFileIsRefused) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "pc:ha=0000E80000011:ip=192.168.1.11:\n";
    ASSERT_TRUE(frame->OpenAtStart(file));
    WhenModal<qtk::PropertySheet>(
        [&](qtk::PropertySheet* sheet) {
            EXPECT_EQ(Child<QLineEdit>(sheet, "edit109")->text(), "0000E80000011");
            qtk::testing::ClickButton(sheet, "okButton");
            // The refused OK leaves the sheet open, and the handler has to cancel it or EditItem
            // would never return.
            EXPECT_TRUE(sheet->isVisible());
            qtk::testing::ClickButton(sheet, "cancelButton");
        },
        "sheetEditHost");
    EXPECT_EQ(hosts->EditItem(0), -1);
    EXPECT_EQ(LastText(services.boxes.boxes["Edit Host"]), "Error:\nInvalid node address.");
    // Cancelling leaves the document's own record with its 13 characters.
    EXPECT_EQ(frame->doc().hosts.At(0).node, "0000E80000011");
}

// Ctrl+Tab and Ctrl+PgDn change the page from any field, a combo box
// included, and the new page's first field takes the focus.
TEST_F(Sheets, CtrlTabAndCtrlPageDownChangeThePage) {
    QtEditSheets sheets(services.Make());
    BootRecord host = doc.hosts.At(0);
    auto sheet = sheets.MakeHostSheet(nullptr, doc, host);
    sheet->show();
    sheet->activateWindow();
    // Focus is given only within an active window, so the focus checks below would mean nothing
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    ASSERT_TRUE(sheet->SetCurrentPage(1));
    auto* templ = Child<QComboBox>(sheet.get(), "combo402");
    // A combo box has its own use for Page Down, so the test also checks that the key changed the
    // page and not the chosen template.
    const QString chosen = templ->currentText();
    for (auto key : {Qt::Key_Tab, Qt::Key_PageDown}) {
        // The loop's first pass ends on page 2, so each key starts from page 1 again.
        ASSERT_TRUE(sheet->SetCurrentPage(1));
        templ->setFocus();
        QTest::keyClick(templ, key, Qt::ControlModifier);
        EXPECT_EQ(sheet->currentIndex(), 2) << key;
        EXPECT_EQ(templ->currentText(), chosen) << key;
        EXPECT_EQ(QApplication::focusWidget(), Child<QPlainTextEdit>(sheet.get(), "edit1002")) << key;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(sheet->currentIndex(), 1);
    // Shift with Tab arrives as Backtab, so this is the key for going back a page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sheet->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>(sheet.get(), "edit1000"));
    sheet->reject();

    BootRecord templRecord = doc.templates.At(0);
    auto templSheet = sheets.MakeTemplateSheet(nullptr, doc, templRecord);
    templSheet->show();
    templSheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(templSheet.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(templSheet->currentIndex(), 1);
    // Looked up below page 1 of the sheet, so the focus is known to be on the new page.
    EXPECT_EQ(QApplication::focusWidget(), templSheet->page(1)->findChild<QPlainTextEdit*>("edit1002"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(templSheet->currentIndex(), 0);  // round to the first page
    templSheet->reject();
}
