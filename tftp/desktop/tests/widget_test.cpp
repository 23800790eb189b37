// The windows wired to their rules, offscreen: the Settings sheet, dialog
// 132, dialog 144 and the single instance. Serving runs on 127.0.0.1 only.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include "desk_app.h"
#include "desk_support.h"
#include "dialogs.h"
#include "log_view.h"
#include "main_window.h"
#include "ovtest/read_only.h"
#include "ovtest/root.h"
#include "platform/hints.h"
#include "platform/paths.h"
#include "platform/reg.h"
#include "settings_sheet.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/property_sheet.h"
#include "qtk/testing/offscreen.h"

namespace tftp::desk {
namespace {

using qtk::testing::ClickButton;
using qtk::testing::WhenModal;
using testing::DeskKey;
using testing::OpenerFor;
using testing::TempFolder;
using testing::kLoopback;

// Tests put values into key first and build the window afterwards, since the window reads its
// settings through the opener over that key. Results are read back from key.values and from what
// the fake boxes, choosers and help recorded.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 and the stored list: the kernel picks a port on loopback.
        key.SetDword("wPort", 0);
        key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
    }
    MainWindow::Services Services() {
        return {boxes, choosers, help, OpenerFor(&key), dir.path() + "/",
                [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; }};
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : boxes.shown) out.push_back(m.text.toStdString());
        return out;
    }
    // A text field or the edit of a number field.
    static QLineEdit* Edit(QWidget* page, const char* field) {
        // A number field carries the name itself and its line edit is a child of it, so that type
        // is looked for first. A plain text field falls through to the next line, and an unknown
        // name gives null.
        if (auto* n = page->findChild<NumberField*>(field)) return n->findChild<QLineEdit*>();
        return page->findChild<QLineEdit*>(field);
    }
    void Type(QWidget* page, const char* field, const QString& text) {
        auto* e = Edit(page, field);
        // A failed ASSERT returns from Type only; the calling test carries on with the field
        // unchanged.
        ASSERT_TRUE(e) << field;
        e->setText(text);
    }

    TempFolder dir;
    DeskKey key;
    qtk::FakeMessageBoxes boxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
};

TEST_F(WidgetTest, SettingsRefuseAFieldThenWriteOnOk) {
    MainWindow w(Services());
    w.show();
    w.Begin();
    ASSERT_TRUE(w.control().serving());
    // Shows that the callback ran at all. Without it, a sheet that never opened would skip the
    // checks inside unnoticed.
    bool acted = false;
    // The hook has to be in place before Settings() is called, because the sheet is worked while
    // that call is still running.
    WhenModal<qtk::PropertySheet>(
        [&](qtk::PropertySheet* sheet) {
            acted = true;
            QWidget* page = sheet->page(0);
            // 0 lies just below the accepted range of 1 to 5000, although the stored wPort of 0
            // was good enough to start serving.
            Type(page, "port", "0");
            ClickButton(sheet, "okButton");
            EXPECT_TRUE(sheet->isVisible());  // the page stays
            Type(page, "port", "1069");
            page->findChild<QCheckBox*>("tsizeOption")->setChecked(false);
            ClickButton(sheet, "okButton");
        },
        "settingsSheet");
    w.Settings();
    ASSERT_TRUE(acted);
    // The refusal comes from the first OK and the restart notice from the second, which changed
    // the port while the server was running.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Please enter an integer between 1 and 5000.", kRestartNotice}));
    EXPECT_EQ(key.Dword("wPort"), 1069u);
    // 6 is binary 110: with tsizeOption unticked, the lowest bit of the stored options is clear.
    EXPECT_EQ(key.Dword("fTFTPOptions"), 6u);
    EXPECT_EQ(w.control().settings().port, 1069u);
}

// A machine hive nobody may write: OK says "Error:" and why, and the sheet
// stays open with nothing taken by the server.
TEST_F(WidgetTest, SettingsThatCannotBeStoredAreSaidAndTheSheetStaysOpen) {
    ovtest::ScopedRoot root;
    {
        // The key is created and closed inside this block, before the folder turns read-only;
        // afterwards the seed value could not be written.
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath, k), reg::ERROR_SUCCESS);
        ASSERT_EQ(k.SetDword("wPort", 1169), reg::ERROR_SUCCESS);
    }
    ovtest::ReadOnlyFolder readOnly(paths::AdminDir());
    // Checks the premise. If writes still went through, OK would succeed and the failure path
    // would not be reached.
    ASSERT_TRUE(readOnly.refusesWrites());
    MainWindow::Services services = Services();
    // Replaces the fixture's key with the registry one, so the window loads the 1169 seeded above
    // and its save meets the read-only folder.
    services.openKey = RegistrySettingsKeyOpener();
    MainWindow w(services);
    bool acted = false;
    WhenModal<qtk::PropertySheet>(
        [&](qtk::PropertySheet* sheet) {
            acted = true;
            Type(sheet->page(0), "port", "1069");
            ClickButton(sheet, "okButton");
            EXPECT_TRUE(sheet->isVisible());
            ASSERT_EQ(boxes.shown.size(), 1u);
            const std::string text = boxes.shown[0].text.toStdString();
            // rfind with position 0 matches only at the start, so this is a prefix test: the fixed
            // text, a line break, then the hive's path. Whatever follows in the message is left
            // open.
            EXPECT_EQ(text.rfind(std::string(kRegistryWriteFailed) + "\n" + reg::HivePath(reg::HKEY_LOCAL_MACHINE), 0),
                      0u)
                << text;
            ClickButton(sheet, "cancelButton");
        },
        "settingsSheet");
    w.Settings();
    ASSERT_TRUE(acted);
    // Still the seeded 1169, not the 1069 typed into the sheet.
    EXPECT_EQ(w.control().settings().port, 1169u);
}

TEST_F(WidgetTest, SettingsCancelWritesNothing) {
    MainWindow w(Services());
    const auto before = key.values;
    bool acted = false;
    WhenModal<qtk::PropertySheet>(
        [&](qtk::PropertySheet* sheet) {
            acted = true;
            Type(sheet->page(0), "port", "1069");
            // Help depends on the page in front: 17 for the first page, then 18 once the second is
            // current.
            ClickButton(sheet, "helpButton");
            ASSERT_TRUE(sheet->SetCurrentPage(1));
            ClickButton(sheet, "helpButton");
            sheet->page(1)->findChild<QCheckBox*>("overwrite")->setChecked(true);
            ClickButton(sheet, "cancelButton");
        },
        "settingsSheet");
    w.Settings();
    ASSERT_TRUE(acted);
    // Compares the whole map, so an added value fails as well as a changed one.
    EXPECT_EQ(key.values, before);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(help.shown, (std::vector<int>{17, 18}));
}

TEST_F(WidgetTest, ConfigurePageWiring) {
    // The widget is driven without a sheet around it, so the test calls OnKillActive itself. The
    // page object is declared first and therefore outlives the widget that works on it.
    ConfigurePage page(nullptr, dir.path() + "/", nullptr);
    ConfigurePageWidget w(page, boxes, choosers);
    auto* logging = w.findChild<QCheckBox*>("logEnabled");
    auto* path = w.findChild<QLineEdit*>("logPath");
    auto* browse = w.findChild<QPushButton*>("logBrowseButton");
    EXPECT_FALSE(path->isEnabled());
    logging->setChecked(true);
    EXPECT_TRUE(path->isEnabled());
    EXPECT_TRUE(browse->isEnabled());

    Type(&w, "port", "1234");
    Type(&w, "logSize", "77");
    w.findChild<QCheckBox*>("blksizeOption")->setChecked(false);
    // Defaults puts the port back to 69 but leaves the log size at 77 and, as checked further
    // down, the unticked blksize option alone.
    ClickButton(&w, "defaultsButton");
    EXPECT_EQ(Edit(&w, "port")->text(), "69");
    EXPECT_EQ(Edit(&w, "logSize")->text(), "77");
    // The arrows step within the field's range.
    auto* port = w.findChild<NumberField*>("port");
    // 69 - 100 would be -31, so the step stops at the lower bound, 1. Below, 4999 + 5 would be
    // 5004 and stops at 5000.
    port->stepBy(-100);
    EXPECT_EQ(port->text(), "1");
    Type(&w, "port", "4999");
    port->stepBy(5);
    EXPECT_EQ(port->text(), "5000");
    EXPECT_FALSE(w.findChild<QCheckBox*>("blksizeOption")->isChecked());

    choosers.answers.push_back(QString::fromStdString(dir / "chosen.log"));
    ClickButton(&w, "logBrowseButton");
    ASSERT_EQ(choosers.calls.size(), 1u);
    EXPECT_EQ(choosers.calls[0].title, "Open TFTP log file");
    EXPECT_EQ(choosers.calls[0].start.toStdString(), dir.path() + "/");
    EXPECT_EQ(path->text().toStdString(), dir / "chosen.log");
    // Accepting the page cuts the full path down to the name inside the folder given to the page:
    // "chosen.log".
    ASSERT_TRUE(w.OnKillActive());
    EXPECT_EQ(page.acceptedLogFileName, "chosen.log");

    // A path that ends in a slash names a folder and no file, so leaving the page is refused.
    Type(&w, "logPath", QString::fromStdString(dir.path() + "/"));
    EXPECT_FALSE(w.OnKillActive());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Please provide log file name!"});

    // View log file on a machine without xdg-open: the box names the fix.
    boxes.shown.clear();
    // The temporary stream is destroyed at the end of this statement, so the file is complete on
    // disk before the button is clicked.
    std::ofstream(dir / "chosen.log") << "line\r\n";
    Type(&w, "logPath", QString::fromStdString(dir / "chosen.log"));
    const QByteArray searchPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(dir.path()));
    ClickButton(&w, "viewLogButton");
    // Restored before the checks, so a failing ASSERT cannot leave later tests with the changed
    // PATH.
    qputenv("PATH", searchPath);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), hints::NoTextViewerText(false));
    EXPECT_EQ(boxes.shown[0].icon, qtk::Icon::Error);
}

// The window that could not close: Exit -> "Wait until completed", then
// Stop Serving -> "Stop" while the download still runs.
TEST_F(WidgetTest, ExitWaitThenStopNowClosesTheWindow) {
    key.SetDword("fTransmitFilesSecureMode", 1);
    key.SetString("szTransmitFilesDirectory", dir.path() + "/");
    // 700 bytes need two TFTP blocks, 512 and 188. The first packet is 4 header bytes plus 512,
    // the 516 expected below, and as the client never acknowledges it the download stays in
    // progress.
    testing::WriteAll(dir / "two.bin", std::string(700, 'b'));
    MainWindow w(Services());
    w.show();
    w.Begin();
    testing::Client c(w.control().ListeningPorts().at(0));
    c.Request(1, "two.bin");
    ASSERT_EQ(c.Receive().size(), 516u);
    ASSERT_TRUE(qtk::testing::WaitUntil([&] { return w.control().IsDownloadInProgress(); }));

    WhenModal<WaitDialog>([](WaitDialog* d) { ClickButton(d, "waitButton"); }, "dialog142");
    // close() returns false because the window turns the close down and only remembers it as a
    // pending exit.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.control().exitPending());

    WhenModal<WaitDialog>([](WaitDialog* d) { ClickButton(d, "nowButton"); }, "dialog144");
    w.StopServing();
    EXPECT_FALSE(w.control().serving());
    // Ending the download lets the remembered exit go ahead; the window may close only once events
    // are processed, hence the wait.
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.control().exitPending());
}

// Every character the log shows takes the same width, whatever fonts the
// machine has (Qt calls some monospace families, Noto Sans Mono among them,
// not fixed-pitch), so 80 of them fill the view's width.
void ExpectOneColumnWidth(const QFont& font) {
    const QFontMetrics m(font);
    const int column = m.horizontalAdvance(QLatin1Char('M'));
    // Without this, a font that reports zero for every character would pass the comparison below.
    EXPECT_GT(column, 0);
    for (const QChar c : QStringLiteral("iW.0123456789"))
        EXPECT_EQ(m.horizontalAdvance(c), column) << "'" << QString(c).toStdString() << "' in " << font.family().toStdString();
}

TEST_F(WidgetTest, TheLogViewIs80By24CharactersOfItsFixedFont) {
    MainWindow w(Services());
    auto* view = w.findChild<QWidget*>("logView");
    ASSERT_TRUE(view);
    ExpectOneColumnWidth(view->font());
    const QFontMetrics m(view->font());
    const int column = m.horizontalAdvance(QLatin1Char('M'));
    const QSize hint = view->sizeHint();
    // The bounds allow less than one extra column plus 40 pixels, and less than one extra line.
    // With 8-pixel columns the width must be from 640 to 687.
    EXPECT_GE(hint.width(), 80 * column);
    EXPECT_LT(hint.width(), 81 * column + 40);
    EXPECT_GE(hint.height(), 24 * m.height());
    EXPECT_LT(hint.height(), 25 * m.height());

    // A desktop whose fixed font is proportional still gets equal columns.
    ExpectOneColumnWidth(LogFont(QFont(QStringLiteral("DejaVu Sans"), 9)));
}

TEST_F(WidgetTest, AdaptersDialogKeepsASoleAdapterAndNeedsOneTick) {
    qtk::FakeHelp h;
    AdaptersDialog sole({kLoopback}, {}, OpenerFor(&key), boxes, h, nullptr);
    auto* list = sole.findChild<QListWidget*>("adapterList");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "127.0.0.1");
    // The dialog ticks a sole adapter again at once; no events are run before the next check.
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);

    AdaptersDialog two({kLoopback, 0xC0A80105}, {}, OpenerFor(&key), boxes, h, nullptr);
    // Nothing is ticked yet, so this accept only shows the box. The dialog stays usable, and the
    // second accept succeeds.
    two.accept();
    EXPECT_EQ(Texts(), std::vector<std::string>{kCheckOneInterface});
    two.findChild<QListWidget*>("adapterList")->item(1)->setCheckState(Qt::Checked);
    two.accept();
    EXPECT_EQ(two.result(), QDialog::Accepted);
    // Only the ticked row is stored: row 1 is 0xC0A80105, which is 192.168.1.5.
    EXPECT_EQ(key.values["bIPAddresses"], BuildIPAddressList({0xC0A80105}));
    ClickButton(&two, "helpButton");
    EXPECT_EQ(h.shown, std::vector<int>{23});
}

// A start that fails is told with an error icon (the port is held here).
TEST_F(WidgetTest, AFailedStartIsAnErrorBox) {
    // Bound with port 0, so the kernel picks a free one and getsockname reads it back. The socket
    // stays open until after Begin(), which keeps the port taken.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket call returns the port in network byte order, while the setting holds a plain
    // number.
    key.SetDword("wPort", ntohs(a.sin_port));
    MainWindow w(Services());
    w.Begin();
    EXPECT_FALSE(w.control().serving());
    ASSERT_EQ(Texts(), std::vector<std::string>{kBindFailed});
    EXPECT_EQ(boxes.shown[0].icon, qtk::Icon::Error);
    ::close(holder);
}

TEST_F(WidgetTest, NetworkAdaptersIsRefusedWhileServing) {
    MainWindow w(Services());
    w.Begin();
    // No dialog hook is set here: the refusal comes as a message box, before any adapter dialog
    // opens.
    w.NetworkAdapters();
    EXPECT_EQ(Texts(), std::vector<std::string>{kStopBeforeSelecting});
}

TEST_F(WidgetTest, ASecondCopyEndsAndTheFirstRunsOn) {
    DeskApplication first(Services());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.window());
    EXPECT_TRUE(first.window()->isVisible());
    EXPECT_EQ(first.window()->windowTitle(), kProgramName);
    // Minimised first, so that coming forward is a change the last check can see.
    first.window()->showMinimized();
    DeskApplication second(Services());
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.window(), nullptr);
    // The first copy is asked to come forward.
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return !first.window()->isMinimized(); }));
}

}  // namespace
}  // namespace tftp::desk
