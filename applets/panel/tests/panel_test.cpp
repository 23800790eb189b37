// The applet dialog offscreen, over a machine root of the test's own: the
// flow from the service check to control 200, the pages' checks and the OK
// order, help contexts, and what reaches the settings file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <fstream>
#include <sstream>

#include "applet_dialog.h"
#include "applets/cpl.h"
#include "ovtest/process.h"
#include "ovtest/read_only.h"
#include "ovtest/root.h"
#include "ovtest/services.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/reg.h"
#include "platform/svc.h"
#include "qtk/choosers.h"
#include "qtk/help.h"

namespace applets {
namespace {

using net::Ipv4;

// Keeps every box as "title|text" in the order shown. Error and Info both end in Show, so one list
// catches them all; the error flag is dropped, and a test can't tell the two kinds apart from it.
struct FakeBoxes : Boxes {
    void Show(QWidget*, const std::string& title, const std::string& text, bool) override {
        shown.push_back(title + "|" + text);
    }
    bool YesNo(const std::string& title, const std::string& text) override {
        shown.push_back(title + "|" + text);
        // Prompts are answered with Yes, so a flow that asks goes on without a user.
        return true;
    }
    std::vector<std::string> shown;
};

class PanelTest : public ::testing::Test {
protected:
    // The test service writes the controls it receives to log_. All the services of one test share
    // that log, so it shows that a control came, not which of them got it.
    void RunningService(const std::string& name) { running_.Add(name, SVC_TESTSERVICE, {"--name", name, "--log", log_}, true); }
    static reg::Key Key(const char* path) { return ovtest::MachineKey(path); }
    static std::string Export(const char* path) { return ovtest::ExportMachineKey(path); }
    // Reads the file anew at each call. A log that does not exist yet gives an empty text.
    std::string ServiceLog() const {
        std::stringstream text;
        text << std::ifstream(log_).rdbuf();
        return text.str();
    }

    // Runs the flow; `drive` acts on the shown dialog and returns its result.
    int Flow(AppletKind kind, const std::vector<uint32_t>& addresses, const std::function<int(CAppletDlg&)>& drive) {
        // A new app for each flow, so values pass from one flow to the next through the settings
        // file and not in memory.
        CAppletApp app(kind);
        return RunSettingsFlow(app, services_, addresses, nullptr, [&](CAppletDlg& dialog) {
            // Shown without an event loop: `drive` acts on the widgets directly and their signals
            // run at once. Showing it also marks the Options page as shown, just as for a user;
            // the other pages need setCurrentIndex first.
            dialog.show();
            const int result = drive(dialog);
            dialog.hide();
            return result;
        });
    }

    // Searches the whole tree below the given widget. "browseButton" exists on two pages, so tests
    // that need it pass the page and not the dialog. A missing widget is reported by name and null
    // is returned, as ASSERT can't be used in a function with a return value.
    template <class T>
    static T* Child(QWidget& dialog, const char* name) {
        T* w = dialog.findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    static int ClickOk(CAppletDlg& dialog) {
        // A refused OK leaves the result alone. -1 is neither Rejected (0) nor Accepted (1), so a
        // return of -1 means that the dialog stayed open.
        dialog.setResult(-1);
        Child<QPushButton>(dialog, "okButton")->click();
        return dialog.result();
    }

    // The order of the members matters: the log path and the test services are made from the
    // root's path, and services_ refers to the fakes declared above it. Destruction runs the other
    // way, so the root goes last.
    ovtest::ScopedRoot root_;
    std::string log_ = root_.path() + "/service.log";
    ovtest::TestServices running_{root_.path()};
    FakeBoxes boxes_;
    qtk::FakeFileChoosers choosers_;
    qtk::FakeHelp help_;
    std::vector<std::vector<std::string>> spawned_;
    DialogServices services_{boxes_, choosers_, help_, [this](const std::vector<std::string>& argv) {
                                 // Records the argument vector and returns a made-up process id,
                                 // so the start counts as done though nothing runs.
                                 spawned_.push_back(argv);
                                 return pid_t{4242};
                             }};
};

constexpr const char* kBootpKey = "Software\\Varnel\\Ovalgate\\BOOTP";
constexpr const char* kPxeKey = "Software\\Varnel\\Ovalgate\\PXE";

// OK runs the pages' checks in order: a failing page becomes the active one
// and the dialog stays; once all pass, the key is written and the running
// service gets control 200.
TEST_F(PanelTest, OkChecksPagesInOrderThenWritesAndReconfigures) {
    RunningService("VarnelBOOTP");
    reg::Key key = Key(kBootpKey);
    key.SetString("Path", root_.path() + "/");
    key.SetString("Data file", "/srv/bootptab");
    // The four bytes are the first address given to the flow, so its row must come up ticked and
    // the other one not.
    key.SetBinary("Adapter0", {192, 0, 2, 1});

    const int shown = Flow(AppletKind::Bootp, {Ipv4(192, 0, 2, 1), Ipv4(198, 51, 100, 7)}, [&](CAppletDlg& dialog) {
        auto* sheet = dialog.sheet();
        EXPECT_EQ(dialog.focusWidget(), Child<QLineEdit>(dialog, "edit20")) << "opens ready for typing";
        EXPECT_EQ(Child<QLineEdit>(dialog, "edit20")->text(), "/srv/bootptab");
        Child<QLineEdit>(dialog, "edit20")->setText("/srv/other");
        Child<QCheckBox>(dialog, "check15")->setChecked(true);

        sheet->setCurrentIndex(1);
        auto* list = Child<QListWidget>(dialog, "list1012");
        EXPECT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "192.0.2.1");
        EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
        // Allowed, as the list has two rows; just a single row is held ticked. Now no adapter is
        // chosen, which is left for OK to find.
        list->item(0)->setCheckState(Qt::Unchecked);

        sheet->setCurrentIndex(2);
        Child<QCheckBox>(dialog, "check1005")->setChecked(true);
        Child<QLineEdit>(dialog, "edit1003")->setText("0");
        // Back to the first tab, so that a failing page has to bring itself to the front.
        sheet->setCurrentIndex(0);

        // Two pages are wrong at this point, no adapter and a size of 0. The adapters page comes
        // first and stops the check there.
        EXPECT_EQ(ClickOk(dialog), -1);
        EXPECT_EQ(sheet->currentIndex(), 1);
        list->item(1)->setCheckState(Qt::Checked);
        // With an adapter ticked, the check gets as far as the size.
        EXPECT_EQ(ClickOk(dialog), -1);
        EXPECT_EQ(sheet->currentIndex(), 2);
        // "Broadcast" is not among the values set up above, so finding it would mean that a
        // refused OK had written the key.
        EXPECT_EQ(Export(kBootpKey).find("Broadcast"), std::string::npos) << "nothing written before OK passes";
        Child<QLineEdit>(dialog, "edit1003")->setText("20");
        return ClickOk(dialog);
    });
    EXPECT_EQ(shown, 1);
    // One box for each refused click, in page order, and none for the third.
    EXPECT_EQ(boxes_.shown, (std::vector<std::string>{"Network Adapters|You must select at least one network adapter.",
                                                      "Log File|Invalid maximum log file size.  Value must be between 1 and 500K."}));
    const std::string p = root_.path();
    EXPECT_EQ(Export(kBootpKey), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\BOOTP]\n"
                                 "\"Path\"=\"" + p + "/\"\n\"Data file\"=\"/srv/other\"\n"
                                 "\"Broadcast\"=\"Yes\"\n\"LogFound\"=\"No\"\n\"LogMissing\"=\"No\"\n"
                                 "\"Logging\"=\"Yes\"\n\"Log file\"=\"" + p + "/Varnel-BOOTP.log\"\n"
                                 "\"Log size\"=dword:00000014\n\"Adapter0\"=hex:c6,33,64,07\n\n");
    EXPECT_NE(ServiceLog().find("control 200"), std::string::npos) << ServiceLog();
}

TEST_F(PanelTest, CancelWritesNothingAndSendsNothing) {
    RunningService("VarnelPXE");
    // The flow still returns 1, as the dialog was shown.
    EXPECT_EQ(Flow(AppletKind::Pxe, {}, [](CAppletDlg& dialog) {
                  Child<QLineEdit>(dialog, "edit20")->setText("/x");
                  Child<QPushButton>(dialog, "cancelButton")->click();
                  return dialog.result();
              }),
              1);
    // The edited field is dropped with the dialog, and not even an empty key is left behind.
    EXPECT_EQ(Export(kPxeKey), "");
    EXPECT_EQ(ServiceLog().find("control 200"), std::string::npos);
}

// No service is registered here, so the flow ends at the service check with 0, before a dialog is
// made.
TEST_F(PanelTest, MissingServiceShowsNoDialog) {
    bool ran = false;
    // The comma expression notes that the dialog ran and still returns the int the flow wants.
    EXPECT_EQ(Flow(AppletKind::Bootp, {}, [&](CAppletDlg&) { return ran = true, 0; }), 0);
    EXPECT_FALSE(ran);
    // The CR LF is still in the text: the real QtBoxes turns it into a line break, the fake keeps
    // what it is given.
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{"Varnel BOOTP|Error:\r\nThe Varnel BOOTP service is not installed."});
}

// The settings a group wrote, as the hive of a group other than root's.
void LetAGroupWriteTheSettings() {
    // The hive must exist before this runs, so callers write a key first. Changing the owner to
    // another group takes root, which the callers check before they get here.
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(::chown(hive.c_str(), 0, 4242), 0) << hive;
    ASSERT_EQ(::chmod(hive.c_str(), 0664), 0) << hive;
}

// Run as root while others may write the machine settings, the applet says
// why and what to do, and ends before it reads them: no dialog, so no log
// file of theirs reaches the viewer, and the service is not told.
TEST_F(PanelTest, AsRootOnSettingsOthersMayWriteNoDialogOpens) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const AppletKind kinds[] = {AppletKind::Bootp, AppletKind::Pxe};
    for (const AppletKind kind : kinds) {
        // Both applets are set up before the hive's mode is changed, as they share the one machine
        // hive.
        RunningService(TraitsOf(kind).serviceName);
        reg::Key key = Key(TraitsOf(kind).key);
        key.SetString("Logging", "Yes");
        key.SetString("Log file", root_.path() + "/theirs.log");
    }
    LetAGroupWriteTheSettings();
    for (const AppletKind kind : kinds) {
        const AppletTraits& traits = TraitsOf(kind);
        SCOPED_TRACE(traits.name);
        boxes_.shown.clear();
        bool ran = false;
        // The callback would return Accepted, so a dialog opened by mistake would also send
        // control 200 and fail the check on the service log.
        EXPECT_EQ(Flow(kind, {Ipv4(10, 9, 8, 7)}, [&](CAppletDlg&) { return ran = true, QDialog::Accepted; }), 0);
        EXPECT_FALSE(ran);
        ASSERT_EQ(boxes_.shown.size(), 1u);
        // Compared as a prefix: title, applet name, hive path and the group that may write. The
        // advice that follows is looked for separately.
        EXPECT_EQ(boxes_.shown[0].rfind(std::string(traits.name) + "|" + traits.name +
                                            " does not run as root while others than root may change the machine "
                                            "settings: " + reg::HivePath(reg::HKEY_LOCAL_MACHINE) +
                                            " can be written by others than root (group 4242 may write it)",
                                        0),
                  0u)
            << boxes_.shown[0];
        EXPECT_NE(boxes_.shown[0].find("adduser USER ovalgate"), std::string::npos) << boxes_.shown[0];
        EXPECT_TRUE(spawned_.empty());
        EXPECT_EQ(ServiceLog().find("control 200"), std::string::npos);
    }
}

// Pages never opened take nothing from their fields; a failed save is
// reported and keeps the dialog open.
TEST_F(PanelTest, UnopenedPagesKeepTheirValuesAndAFailedSaveStaysOpen) {
    // The Logging and Network Adapters tabs are not opened here, so their Validate methods return
    // true without looking at the fields.
    RunningService("VarnelBOOTP");
    reg::Key key = Key(kBootpKey);
    key.SetString("Logging", "Yes");
    key.SetString("Log file", "/no/such/folder/x.log");  // would fail the page's check
    key.SetBinary("Adapter5", {10, 9, 8, 7});
    Flow(AppletKind::Bootp, {Ipv4(10, 9, 8, 7), Ipv4(10, 9, 8, 6)}, [&](CAppletDlg& dialog) {
        // Passes although the stored log folder does not exist, because the unopened page is not
        // checked.
        EXPECT_EQ(ClickOk(dialog), QDialog::Accepted);
        // Replaces the hive with text that can't be read as settings, so the next write fails.
        std::ofstream(reg::HivePath(reg::HKEY_LOCAL_MACHINE)) << "not a settings file\n";
        // The second click goes through the same pages and stops at the write; the result stays at
        // the -1 set by ClickOk.
        EXPECT_EQ(ClickOk(dialog), -1);
        return QDialog::Rejected;
    });
    // The single box is the failed write. A complaint about the log path would have made it two.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].rfind("Varnel BOOTP|Error:\n", 0), 0u) << boxes_.shown[0];
    EXPECT_NE(boxes_.shown[0].find("machine.reg"), std::string::npos) << boxes_.shown[0];
}

// A machine hive nobody may write (root included): OK says "Error:" with the
// file and the reason, the dialog stays, and the service is not told.
TEST_F(PanelTest, AReadOnlySettingsFolderKeepsTheDialogOpen) {
    RunningService("VarnelPXE");
    // Written while the folder still takes writes, so that the hive is there before it is closed.
    Key(kPxeKey).SetString("Proxy", "No");
    ovtest::ReadOnlyFolder readOnly(paths::AdminDir());
    // Checked first, because root is not held back by plain mode bits, and a folder that still
    // took writes would make the rest prove nothing.
    ASSERT_TRUE(readOnly.refusesWrites());
    Flow(AppletKind::Pxe, {Ipv4(10, 9, 8, 7)}, [&](CAppletDlg& dialog) {
        EXPECT_EQ(ClickOk(dialog), -1);   // not accepted: the dialog stays
        return QDialog::Rejected;
    });
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The box names the hive right after "Error:", so the user sees which file could not be
    // written.
    EXPECT_EQ(boxes_.shown[0].rfind("Varnel PXE|Error:\n" + reg::HivePath(reg::HKEY_LOCAL_MACHINE), 0), 0u) << boxes_.shown[0];
}

TEST_F(PanelTest, LoggingPageEnablesItsFieldsWithTheBox) {
    RunningService("VarnelBOOTP");
    const char* fields[] = {"edit1002", "edit1003", "upDown1004", "browseButton", "button1006"};
    Flow(AppletKind::Bootp, {}, [&](CAppletDlg& dialog) {
        dialog.sheet()->setCurrentIndex(2);
        // The lookups below start at this page: the Options page has a "browseButton" too, and a
        // search from the dialog could find that one.
        QWidget* page = dialog.findChild<QWidget*>("dialog109");
        auto* enable = Child<QCheckBox>(*page, "check1005");
        EXPECT_FALSE(enable->isChecked());
        // No settings were stored, so logging starts off, and the constructor must have disabled
        // the fields without a toggle.
        for (const char* f : fields) EXPECT_FALSE(Child<QWidget>(*page, f)->isEnabled()) << f;
        enable->setChecked(true);
        for (const char* f : fields) EXPECT_TRUE(Child<QWidget>(*page, f)->isEnabled()) << f;
        // The up-down control steps within 1 to 500.
        Child<QLineEdit>(*page, "edit1003")->setText("500");
        // From the upper limit of 500 one more step up must change nothing.
        qobject_cast<QAbstractButton*>(Child<QWidget>(*page, "upButton"))->click();
        EXPECT_EQ(Child<QLineEdit>(*page, "edit1003")->text(), "500");
        // View: the viewer started with the path as its one argument.
        const std::string log = root_.path() + "/v.log";
        std::ofstream(log) << "x\n";
        Child<QLineEdit>(*page, "edit1002")->setText(QString::fromStdString(log));
        Child<QPushButton>(*page, "button1006")->click();
        EXPECT_EQ(spawned_.size(), 1u);
        // Element 0 is the program, element 1 the path. at() throws if nothing was recorded, as
        // the EXPECT above does not end the function.
        EXPECT_EQ(spawned_.at(0).at(1), log);
        return QDialog::Rejected;
    });
}

// One address and no stored adapter: the row is ticked all the same, as nothing else could be
// chosen.
TEST_F(PanelTest, TheOnlyAdapterStaysChecked) {
    RunningService("VarnelBOOTP");
    Flow(AppletKind::Bootp, {Ipv4(192, 0, 2, 9)}, [&](CAppletDlg& dialog) {
        dialog.sheet()->setCurrentIndex(1);
        auto* item = Child<QListWidget>(dialog, "list1012")->item(0);
        EXPECT_EQ(item->checkState(), Qt::Checked);
        // The page's handler runs inside this call and puts the tick back, so the next line
        // already sees it ticked.
        item->setCheckState(Qt::Unchecked);
        EXPECT_EQ(item->checkState(), Qt::Checked);
        return QDialog::Rejected;
    });
    // Exactly one box: putting the tick back raises the signal a second time, and that call must
    // stay silent.
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{"Network Adapters|You can not unselect the only adapter."});
}

TEST_F(PanelTest, HelpOpensThePagesContext) {
    // Both applets share the context of the Options page, 4, and differ on the other two, so
    // mixed-up traits would show.
    const std::pair<AppletKind, std::vector<int>> cases[] = {{AppletKind::Bootp, {4, 50, 51}},
                                                             {AppletKind::Pxe, {4, 57, 58}}};
    // Both services have to be there, since the flow opens no dialog for an applet whose service
    // is missing.
    RunningService("VarnelBOOTP");
    RunningService("VarnelPXE");
    for (const auto& [kind, contexts] : cases) {
        help_.shown.clear();
        Flow(kind, {}, [&](CAppletDlg& dialog) {
            for (int page = 0; page < 3; ++page) {
                dialog.sheet()->setCurrentIndex(page);
                Child<QPushButton>(dialog, "helpButton")->click();
            }
            return QDialog::Rejected;
        });
        EXPECT_EQ(help_.shown, contexts);
    }
}

// With a DHCP server running, Proxy DHCP is off, cannot be chosen, and OK
// stores "No".
TEST_F(PanelTest, DhcpServerTurnsProxyOff) {
    RunningService("VarnelPXE");
    RunningService(kDhcpServiceName);
    // Stored as "Yes" beforehand, so the "No" at the end can come only from this run.
    Key(kPxeKey).SetString("Proxy", "Yes");
    Flow(AppletKind::Pxe, {}, [&](CAppletDlg& dialog) {
        auto* proxy = Child<QCheckBox>(dialog, "check15");
        EXPECT_EQ(proxy->text(), "&Proxy DHCP");
        EXPECT_FALSE(proxy->isEnabled());
        EXPECT_FALSE(proxy->isChecked());
        // The Options page stores the tick as it stands, disabled or not, and that is how the "No"
        // reaches the file.
        return ClickOk(dialog);
    });
    // This box comes before the dialog opens; the disabled check box adds none of its own.
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{std::string("Varnel PXE|") + kDhcpRunningText});
    std::string proxy;
    Key(kPxeKey).GetString("Proxy", proxy);
    EXPECT_EQ(proxy, "No");
}

TEST_F(PanelTest, BrowseButtonsFillTheirFields) {
    RunningService("VarnelBOOTP");
    // Taken in order: the first answer goes to the Options page, the second to the Logging page.
    choosers_.answers = {QString("/srv/tab2"), QString("/var/log/b.log")};
    Flow(AppletKind::Bootp, {}, [&](CAppletDlg& dialog) {
        QWidget* options = dialog.findChild<QWidget*>("dialog108");
        Child<QLineEdit>(*options, "edit20")->setText("/srv/tab1");
        Child<QPushButton>(*options, "browseButton")->click();
        EXPECT_EQ(Child<QLineEdit>(*options, "edit20")->text(), "/srv/tab2");
        dialog.sheet()->setCurrentIndex(2);
        QWidget* logging = dialog.findChild<QWidget*>("dialog109");
        // Browse is disabled while logging is off, and click() does nothing on a disabled button.
        Child<QCheckBox>(*logging, "check1005")->setChecked(true);
        Child<QPushButton>(*logging, "browseButton")->click();
        EXPECT_EQ(Child<QLineEdit>(*logging, "edit1002")->text(), "/var/log/b.log");
        return QDialog::Rejected;
    });
    ASSERT_EQ(choosers_.calls.size(), 2u);
    // The chooser starts from the text now in the field, not from the stored setting.
    EXPECT_EQ(choosers_.calls[0].start, "/srv/tab1");
    EXPECT_EQ(choosers_.calls[0].filter, "BOOTPTAB files (bootptab*);;All Files (*)");
    EXPECT_EQ(choosers_.calls[1].filter, "Log files (*.log);;All files (*)");
    // A new log file may be named: a save chooser (which asks before replacing).
    EXPECT_EQ(choosers_.calls[1].kind, qtk::FakeFileChoosers::Kind::Save);
}

// The modules' entry point as a host sees it.
TEST(AppletModule, CplAppletAnswersTheHostsMessages) {
    const struct {
        const char* path;
        int icon;
        const char* name;
        const char* info;
    } cases[] = {{BOOTPANEL, 1, "Varnel BOOTP", "Configure the Varnel BOOTP service."},
                 {PXEPANEL, 3000, "Varnel PXE", "Configure the Varnel PXE service."}};
    for (const auto& c : cases) {
        // Both modules export the same function name. RTLD_LOCAL keeps their symbols apart, and
        // the lookup goes through the module's own handle.
        void* module = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(module) << dlerror();
        auto entry = reinterpret_cast<CplAppletFunction>(dlsym(module, kCplEntryName));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry(nullptr, CPL_INIT, 0, 0), 1);
        EXPECT_EQ(entry(nullptr, CPL_GETCOUNT, 0, 0), 1);
        CPLINFO info;
        // The struct travels as an integer in the second parameter, and the module fills it in
        // place. The return value is 0 on success too, so the fields have to be looked at.
        EXPECT_EQ(entry(nullptr, CPL_INQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 0);
        EXPECT_EQ(info.idIcon, c.icon);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_STREQ(info.info, c.info);
        // CPL_STOP has no case of its own and gets 0 like the unknown message 99.
        EXPECT_EQ(entry(nullptr, CPL_STOP, 0, 0), 0);
        EXPECT_EQ(entry(nullptr, 99, 0, 0), 0);
        // Unloaded last: the name and the description are pointers to text handed out by the
        // module, and are read before it goes.
        dlclose(module);
    }
}

// The host opens the applet's dialog (here saved as a picture and closed)
// and refuses a module that is no applet.
TEST(AppletModule, ControlHostRunsTheApplet) {
    ovtest::ScopedRoot root;
    ovtest::TestServices services(root.path());
    services.Add("VarnelPXE", SVC_TESTSERVICE, {"--name", "VarnelPXE"}, false);
    const std::string picture = root.path() + "/pxe.png";
    // Runs the real host as a process of its own, so the module finds a QApplication there and
    // opens the dialog.
    auto r = ovtest::Run({CONTROL, PXEPANEL, "--page", "2", "--grab", picture});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::ifstream(picture).good());
    // A module without an applet must end with 1 and say so, rather than do nothing.
    r = ovtest::Run({CONTROL, SVCSWEEP});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("is not a settings applet"), std::string::npos) << r.output;
}

// The host run as root on settings a group may write: each applet refuses
// with the box (pictured and closed by --grab) and the text on standard
// error, and the host ends with 1.
TEST(AppletModule, ControlHostAsRootOnSettingsOthersMayWriteRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const struct {
        const char* module;
        const char* service;
        const char* name;
        const char* key;
    } cases[] = {{BOOTPANEL, "VarnelBOOTP", "Varnel BOOTP", kBootpKey}, {PXEPANEL, "VarnelPXE", "Varnel PXE", kPxeKey}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        // A new root for each applet, since the previous round left its hive writable by the
        // group.
        ovtest::ScopedRoot root;
        ovtest::TestServices services(root.path());
        services.Add(c.service, SVC_TESTSERVICE, {"--name", c.service}, true);
        // Besides planting the log path, this creates the hive, which the ownership change below
        // needs.
        ovtest::MachineKey(c.key).SetString("Log file", root.path() + "/theirs.log");
        LetAGroupWriteTheSettings();
        const std::string picture = root.path() + "/refused.png";
        const auto r = ovtest::Run({CONTROL, c.module, "--grab", picture});
        EXPECT_EQ(r.status, 1) << r.output;
        // RunSettingsFlow prints the refusal on standard error besides showing the box, so a run
        // from a terminal tells the reason as well.
        EXPECT_NE(r.output.find(std::string(c.name) +
                                " does not run as root while others than root may change the machine settings: " +
                                reg::HivePath(reg::HKEY_LOCAL_MACHINE) +
                                " can be written by others than root (group 4242 may write it)"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("adduser USER ovalgate"), std::string::npos) << r.output;
        EXPECT_TRUE(std::ifstream(picture).good()) << "the box was shown";
    }
}

}  // namespace
}  // namespace applets
