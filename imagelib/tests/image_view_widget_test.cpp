// The library's Qt dialogs offscreen: the question box, the image view's
// list, double click and drop, the properties dialog, Make Floppy, and the
// questions of an image creation asked through libimagewright.so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QDropEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTimer>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTreeWidget>
#include <QUrl>

#include "disk_fixtures.h"
#include "image_view_window.h"
#include "imagewright.h"
#include "library_dialogs.h"
#include "qtk/help.h"
#include "qtk/testing/offscreen.h"

namespace imagelib::test {
namespace {

using qtk::testing::ClickButton;
using qtk::testing::WhenModal;

// Drives the library's windows and modal dialogs and checks what comes back: return codes, list
// rows, labels and the bytes of image files. Where a dialog is modal, the test first arms
// WhenModal with a callback and the dialog's object name, then makes the call that blocks. The
// callback reads the dialog and has to close it, or the blocked call does not return. A dialog
// opened from another dialog is armed the same way inside the outer callback. Tests on
// ViewWindowTest start from a fresh image opened in one ImageContext; the LibraryDialogs tests go
// through the exported KS functions.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reads column 0 of the top-level rows in display order, so a comparison with a literal list
// checks both the content and the sorting.
QStringList Texts(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}

// A missing label gives a text such as "<no pathLabel>" instead of a null dereference, so the
// failed comparison names the label that was not found.
QString LabelText(QWidget* w, const char* name) {
    auto* l = w->findChild<QLabel*>(name);
    return l ? l->text() : QString("<no %1>").arg(name);
}

// Ask returns the zero-based index of the button, while the object names count from 1: with four
// buttons Escape gives 3, the index of button4, and a click on button1 gives 0.
TEST(ButtonBox, ShowsItsLabelsAndEscapeAnswersTheLastButton) {
    WhenModal<QDialog>(
        [](QDialog* box) {
            EXPECT_TRUE(box->findChild<QPushButton*>("button4"));
            EXPECT_EQ(LabelText(box, "buttonText"), "File \"A.TXT\" exists, replace it?");
            QTest::keyClick(box, Qt::Key_Escape);
        },
        "dialog44");
    EXPECT_EQ(ui::ButtonBox::Ask("Add file", "File \"A.TXT\" exists, replace it?", Icon::Question,
                                 {"&Yes", "Yes to &all...", "&No", "&Cancel"}),
              3);

    // The second box has two labels, so exactly two buttons may exist; button1 here is "&Yes".
    WhenModal<QDialog>(
        [](QDialog* box) {
            EXPECT_EQ(box->findChildren<QPushButton*>().size(), 2);
            EXPECT_EQ(box->windowTitle(), "Delete");
            ClickButton(box, "button1");
        },
        "dialog44");
    EXPECT_EQ(ui::ButtonBox::Ask("Delete", "Sure?", Icon::Question, {"&Yes", "&No"}), 0);
}

// Report treats a percent of 0 and a null text as "not carried". The calls run 45, then 0, then
// 60, and the bar reads 45% after the second and 60% after the third, while the text of the second
// call survives the third.
TEST(ProgressWindow, ARecordChangesOnlyWhatItCarries) {
    {
        ui::ProgressWindow progress(nullptr, "Create Image", "Creating image");
        EXPECT_TRUE(ui::ProgressWindow::AnyOpen());
        auto text = [&](const char* name) { return LabelText(&progress, name); };
        EXPECT_EQ(text("progressPercent"), "0%");
        progress.Report("A:\\IO.SYS", 45);
        progress.Report("A:\\COMMAND.COM", 0);  // the second line only
        EXPECT_EQ(text("progressText"), "A:\\COMMAND.COM");
        EXPECT_EQ(text("progressPercent"), "45%");
        progress.Report(nullptr, 60);  // the bar only
        EXPECT_EQ(text("progressText"), "A:\\COMMAND.COM");
        EXPECT_EQ(text("progressPercent"), "60%");
        // The line given to the constructor is separate from the text that Report replaces, so it
        // still reads the same after three reports.
        EXPECT_EQ(text("progressLine"), "Creating image");
    }
    // The inner block has destroyed the window by now; AnyOpen has to follow the window's
    // lifetime.
    EXPECT_FALSE(ui::ProgressWindow::AnyOpen());
}

// Gives each test its own folder and an open 1440K image with one file in the root and one in a
// subfolder. The window made by Window() refers to ctx and ui, so it has to go before the fixture
// does; tests keep it in a local variable for that.
class ViewWindowTest : public ::testing::Test {
public:
    void SetUp() override {
        image = dir / "v.img";
        MakeDiskette(image, 1440,
                     {{"README.TXT", Bytes("hello\r\n"), ""}, {"DOS/EDIT.COM", Pattern(700, 2), ""}});
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
        // open image.
        ASSERT_EQ(ctx.OpenImage(image), 0);
    }
    // Shows the window and waits until it is exposed, because item rectangles and visibility mean
    // little before that. The application number selects the variant of the view: 0 is the normal
    // one, and with 1 the properties open as a different dialog.
    std::unique_ptr<ui::ImageViewWindow> Window(int32_t application = 0) {
        auto w = std::make_unique<ui::ImageViewWindow>(ctx, ui, ui::HelpRoute{}, application, nullptr);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    TempDir dir;
    std::string image;
    // Declared before ctx, which keeps a pointer to it: members are destroyed in reverse order, so
    // the interface outlives the context.
    ui::QtUserInterface ui;
    ImageContext ctx{&ui};
};

TEST_F(ViewWindowTest, DoubleClickEntersAFolderListedBelowItsParent) {
    auto window = Window();
    QTreeWidget* list = window->list();
    // The folder row begins with a space, which sorts before letters and so puts folders ahead of
    // files.
    EXPECT_EQ(Texts(list), (QStringList{" <DOS>", "README.TXT"}));
    EXPECT_EQ(LabelText(window.get(), "pathLabel"), "\\");
    EXPECT_EQ(LabelText(window.get(), "capacityLabel"), "1440K");

    // visualItemRect answers in viewport coordinates, so the mouse events go to the viewport and
    // not to the list itself. The rectangle is taken before the double click replaces the rows.
    QRect dos = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, dos.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, dos.center());
    EXPECT_EQ(LabelText(window.get(), "pathLabel"), "\\DOS\\");
    // The row for the parent folder has the same leading space as other folders and so stays on
    // top.
    EXPECT_EQ(Texts(list), (QStringList{" <..>", "EDIT.COM"}));
    EXPECT_TRUE(window->windowTitle().startsWith("View Image File - "));
}

TEST_F(ViewWindowTest, DroppingTwoFilesAddsThem) {
    auto window = Window();
    WriteFile(dir / "one.txt", Bytes("first"));
    WriteFile(dir / "Second File.txt", Bytes("second"));
    QMimeData mime;
    // Local file URLs are what a file manager puts on a drag; the view has to turn them back into
    // paths.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / "one.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(dir / "Second File.txt"))});
    // The enter event has to be accepted first, since Qt delivers a drop only to a widget that
    // accepted the drag. Both events are sent directly, so the work is finished when sendEvent
    // returns.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.get(), &drop);

    // "Second File.txt" does not fit 8.3: without the blank, its first six letters plus "~1" make
    // SECOND~1. "one.txt" fits and is only put in upper case. The list has taken up the new rows
    // in sorted order.
    EXPECT_EQ(Texts(window->list()), (QStringList{" <DOS>", "ONE.TXT", "README.TXT", "SECOND~1.TXT"}));
    // Offset 0 because MakeDiskette writes a bare volume; images with a header need the header's
    // size here.
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mtype(image, 0, "ONE.TXT"), Bytes("first"));
    EXPECT_EQ(Mtype(image, 0, "SECOND~1.TXT"), Bytes("second"));
}

TEST_F(ViewWindowTest, PropertiesShowTheImagesOptions) {
    // SetUp left the image open, and the next line makes another image under the same path, so it
    // is closed first and opened again afterwards.
    ctx.CloseImage();
    MakeTcpipImage(image, dir.path(), 0x320);
    ASSERT_EQ(ctx.OpenImage(image), 0);
    auto window = Window();
    WhenModal<QDialog>(
        [](QDialog* d) {
            EXPECT_EQ(LabelText(d, "systemValue"), "TCP/IP");
            EXPECT_EQ(LabelText(d, "preOSValue"), "Yes");
            EXPECT_EQ(LabelText(d, "bannerValue"), "Yes");
            EXPECT_EQ(LabelText(d, "fourthLabel"), "Writable:");
            EXPECT_EQ(LabelText(d, "fourthValue"), "Yes");
            EXPECT_EQ(LabelText(d, "keepUndiValue"), "Yes");
            EXPECT_EQ(LabelText(d, "keepBaseValue"), "No");
            EXPECT_TRUE(LabelText(d, "createdLine").startsWith("Created: "));
            EXPECT_EQ(LabelText(d, "headerVersionLine"), "Header version: 5.00 (build 1)");
            // Change: Keep Base Yes also turns Keep UNDI Yes; OK writes it.
            WhenModal<QDialog>(
                [](QDialog* change) {
                    change->findChild<QRadioButton*>("keepBaseYes")->click();
                    EXPECT_TRUE(change->findChild<QRadioButton*>("keepUndiYes")->isChecked());
                    EXPECT_FALSE(change->findChild<QRadioButton*>("loaderYes")->isVisible());
                    change->accept();
                },
                "dialog43");
            // The click blocks until the Change dialog is gone, which is why that dialog's
            // callback was armed beforehand. Once it returns, the properties dialog must already
            // show the new value.
            ClickButton(d, "changeButton");
            EXPECT_EQ(LabelText(d, "keepBaseValue"), "Yes");
            ClickButton(d, "closeButton");
        },
        "dialog42");
    window->findChild<QAction*>("propertiesAction")->trigger();
    // The image was made with 0x320; the accepted change adds 0x400, and 0x320 + 0x400 = 0x720.
    // The value is read from the context, so the change reached the open image and not just the
    // labels.
    EXPECT_EQ(ctx.imageOptions(), 0x720u);
}

// Writable and Loader take the same place; the rows shown are evenly spaced
// for either system, also after switching.
TEST(ChangeDialog, TheRowsShownAreEvenlySpaced) {
    ui::ChangeDialog change(nullptr, kSystemTcpip | 0x320);
    change.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&change));
    // Takes the first gap as the measure and compares the later ones with it: tops of 10, 40 and
    // 70 pass, 10, 40 and 75 fail at the third row. A row that is missing or hidden ends the
    // lambda at once through ASSERT_TRUE, before its position is used.
    auto expectEven = [&](std::vector<const char*> rows) {
        std::vector<int> tops;
        for (const char* row : rows) {
            auto* yes = change.findChild<QRadioButton*>(row);
            ASSERT_TRUE(yes && yes->isVisible()) << row;
            tops.push_back(yes->y());
        }
        for (size_t i = 2; i < tops.size(); ++i)
            EXPECT_EQ(tops[i] - tops[i - 1], tops[1] - tops[0]) << rows[i];
    };
    const char* tcpipRows[] = {"tcpipRadio", "preOSYes", "bannerYes", "writableYes", "keepUndiYes", "keepBaseYes"};
    // The braces hold two pointers to array elements, not two row names, so the vector is built
    // from the range between them.
    expectEven({std::begin(tcpipRows), std::end(tcpipRows)});
    change.findChild<QRadioButton*>("netWareRadio")->click();
    // Showing and hiding rows only schedules a new layout. Activating it here moves the widgets
    // now, so that y() does not return positions from before the switch.
    change.layout()->activate();
    expectEven({"netWareRadio", "preOSYes", "bannerYes", "loaderYes"});
    change.findChild<QRadioButton*>("tcpipRadio")->click();
    change.layout()->activate();
    // Back at TCP/IP all six rows are measured again, so that nothing from the four-row
    // arrangement stays behind.
    expectEven({std::begin(tcpipRows), std::end(tcpipRows)});
}

TEST_F(ViewWindowTest, RestrictedPropertiesOfANetWareImageAllowNothing) {
    ctx.CloseImage();
    MakeTcpipImage(image, dir.path(), 0x320);
    ASSERT_EQ(ctx.OpenImage(image), 0);
    // The image starts as a TCP/IP one and is switched to NetWare through the context, so the
    // dialog has to go by the current system when it enables its boxes.
    ASSERT_EQ(ctx.SetImageSystem(kSystemNetWare), 0);
    // Application 1 makes ShowProperties open dialog1003, which has check boxes, in place of
    // dialog42.
    auto window = Window(1);
    WhenModal<QDialog>(
        [](QDialog* d) {
            EXPECT_FALSE(d->findChild<QWidget*>("keepUndiCheck")->isEnabled());
            EXPECT_FALSE(d->findChild<QWidget*>("keepBaseCheck")->isEnabled());
            d->reject();
        },
        "dialog1003");
    window->ShowProperties();
}

TEST_F(ViewWindowTest, MakeFloppyWritesAVolumeThatComparesEqual) {
    DriveSettings settings;
    std::string floppy = dir / "floppy.img";
    MakeVolume(floppy, VolumeKind::Floppy144);
    // Drive A: is an ordinary file holding a 1.44 MB volume, so the floppy is written without any
    // hardware. The setting is in place before the dialog picks its drive.
    settings.SetDrive(0, floppy);
    auto window = Window();
    WhenModal<QDialog>(
        [](QDialog* d) {
            EXPECT_EQ(LabelText(d, "floppyText"),
                      "Please insert a high density 3.5\" disk and select the appropriate drive.");
            EXPECT_TRUE(d->findChild<QRadioButton*>("driveA")->isChecked());
            ClickButton(d, "createButton");
            ClickButton(d, "doneButton");
        },
        "dialog41");
    window->MakeFloppy();
    // The image has no header, so the floppy must match it from the first byte to the last.
    EXPECT_EQ(ReadFile(floppy), ReadFile(image));
}

// The caption of the progress window that is open; empty when none is.
QString ActiveProgressWindow() {
    // topLevelWidgets also lists hidden windows, hence the test for visibility besides the one for
    // the name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "dialog88" && w->isVisible()) return w->windowTitle();
    return {};
}

TEST(LibraryDialogs, CreationAsksTheHimemQuestionAndRefusesANestedCall) {
    DriveSettings settings;
    std::string source = settings.dir() / "source.img";
    std::vector<DisketteFile> files = BootDisketteFiles();
    std::string config = "DEVICE=A:\\HIMEM.SYS\r\nFILES=30\r\n";
    // The fourth file of the boot diskette gets a HIMEM.SYS line without /TESTMEM:OFF, which is
    // what makes the library ask its question.
    files[3].data.assign(config.begin(), config.end());
    MakeDiskette(source, 1440, files);
    settings.SetDrive(0, source);

    char name[256] = {};
    std::string target = settings.dir() / "boot.img";
    std::snprintf(name, sizeof name, "%s", target.c_str());
    CreateImageRecord record{};
    record.cbSize = sizeof record;
    record.fileName = name;
    record.system = 1;
    // Both start at 1, a value the checks below do not accept, so they pass only if the callback
    // ran and the library answered -4.
    int32_t nested = 1, nestedClose = 1;
    // The locals can be captured by reference because KSCreateImage does not return before the box
    // has been answered.
    WhenModal<QDialog>(
        [&nested, &nestedClose](QDialog* box) {
            EXPECT_TRUE(LabelText(box, "buttonText").contains("/TESTMEM:OFF"));
            // The library's progress window is open: no second operation.
            EXPECT_EQ(ActiveProgressWindow(), "Create Image File");
            OpenImageRecord open{sizeof(OpenImageRecord), "/nonexistent", nullptr};
            nested = KSOpenImage(&open);
            // With no operation running, KSCloseImage gives 0 even when nothing is open, so -4 can
            // only come from the refusal.
            nestedClose = KSCloseImage();
            ClickButton(box, "button1");  // OK
        },
        "dialog44");
    EXPECT_EQ(KSCreateImage(&record), 0);
    EXPECT_EQ(nested, -4);
    EXPECT_EQ(nestedClose, -4);
    // A created image carries a header, so the file system is checked from kHeaderSize on.
    ExpectFsckClean(target, kHeaderSize);
}

TEST_F(ViewWindowTest, NameDialogStaysOpenUntilTheNameFits) {
    ui::QtViewDialogs dialogs(nullptr, ui);
    std::vector<QString> errors;
    WhenModal<QDialog>(
        [&errors](QDialog* d) {
            auto* edit = d->findChild<QLineEdit*>("nameEdit");
            EXPECT_EQ(edit->text(), "README.TXT");
            // Eight characters, the dot and three more make 12.
            EXPECT_EQ(edit->maxLength(), 12);
            // With 11 characters this passes the length limit of the field, but its extension has
            // four, so the refusal has to come from the check made on accept.
            edit->setText("readme.text");
            WhenModal<QDialog>(
                [&errors, d, edit](QDialog* box) {
                    errors.push_back(LabelText(box, "buttonText"));
                    ClickButton(box, "button1");
                    // The error box runs inside d->accept(), so the second attempt waits for the
                    // event loop to come round again. The pointers are captured by value because
                    // the outer callback has returned by then, and with d as context the timer
                    // dies with the dialog.
                    QTimer::singleShot(0, d, [d, edit] {
                        EXPECT_TRUE(d->isVisible());
                        edit->setText("notes.txt");
                        d->accept();
                    });
                },
                "dialog44");
            d->accept();
        },
        "dialog39");
    EXPECT_EQ(dialogs.AskName(NameDialogKind::RenameFile, "README.TXT"), std::optional<std::string>("NOTES.TXT"));
    // Exactly one error: the second name went through without a box, and it came back in upper
    // case.
    EXPECT_EQ(errors, std::vector<QString>{"Illegal extension length."});
}

TEST_F(ViewWindowTest, TextEditorGivesBackTheBytesItWasGiven) {
    ui::QtViewDialogs dialogs(nullptr, ui);
    // 0xE9 alone is not valid UTF-8, so a conversion to and from UTF-8 would change it. The editor
    // has to give back the byte as well as the CR LF line ends.
    const std::string text = "DEVICE=HIMEM.SYS\r\nREM caf\xE9\r\n";
    WhenModal<QDialog>(
        [](QDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Edit Text File [CONFIG.SYS]");
            d->accept();
        },
        "dialog40");
    EXPECT_EQ(dialogs.EditText("Edit Text File [CONFIG.SYS]", text), std::optional<std::string>(text));
    WhenModal<QDialog>([](QDialog* d) { d->accept(); }, "dialog40");
    // A file with bare LF keeps it; the editor does not turn every file into CR LF.
    EXPECT_EQ(dialogs.EditText("Edit Text File [UNIX.TXT]", "one\ntwo\n"), std::optional<std::string>("one\ntwo\n"));
}

// Typing or pasting beyond what the file can store is refused; what fits is
// stored whole (lines counted with the CR LF they get).
TEST_F(ViewWindowTest, TextEditorTakesNoMoreThanCanBeStored) {
    ui::QtViewDialogs dialogs(nullptr, ui);
    // With CR LF a line takes 101 bytes, so the loop below leaves between 0 and 100 bytes of room.
    // If the limit were 350, three lines would fill 303 and leave 47.
    const std::string line(99, 'x');
    std::string text;
    while (text.size() + line.size() + 2 <= kMaxEditedBytes) text += line + "\r\n";
    const size_t room = kMaxEditedBytes - text.size();
    WhenModal<QDialog>(
        [room](QDialog* d) {
            auto* edit = d->findChild<QPlainTextEdit*>("textEdit");
            // The text ends with a line end, so the typed characters start a last line of their
            // own.
            edit->moveCursor(QTextCursor::End);
            QTest::keyClicks(edit, QString(int(room), 'y'));
            const QString full = edit->toPlainText();
            QTest::keyClicks(edit, "z");             // one more byte
            EXPECT_EQ(edit->toPlainText(), full);
            // Inserted through the edit's own method and not by a key, so the limit has to hold
            // for text that does not come from the keyboard too.
            edit->insertPlainText("\n");             // a line end is two bytes
            EXPECT_EQ(edit->toPlainText(), full);
            d->accept();
        },
        "dialog40");
    std::optional<std::string> edited = dialogs.EditText("Edit Text File [BIG.TXT]", text);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->size(), kMaxEditedBytes);
    // The last line has no line end, and none is added when the text is stored.
    EXPECT_EQ(*edited, text + std::string(room, 'y'));
}

TEST_F(ViewWindowTest, TheDeleteKeyDeletesTheSelectedFile) {
    auto window = Window();
    QTreeWidget* list = window->list();
    list->setCurrentItem(list->topLevelItem(1));  // README.TXT
    list->setFocus();
    WhenModal<QDialog>(
        [](QDialog* box) {
            EXPECT_EQ(LabelText(box, "buttonText"), "Are you sure you want to delete this file from the image?");
            ClickButton(box, "button1");  // Yes
        },
        "dialog44");
    // The key press blocks in the confirmation box until the callback has answered it, so the list
    // can be read right after.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Texts(list), (QStringList{" <DOS>"}));
    ExpectFsckClean(image, 0);
}

// The owner of a view that routes help to it, as a host program's window.
class HelpOwner : public QWidget {
public:
    bool event(QEvent* e) override {
        // The help context travels as a property of the owner and not in the event, so it is read
        // while the event is being handled. The type has to match the one given in HelpRoute.
        if (e->type() == QEvent::Type(QEvent::User + 7)) contexts.push_back(property("ksHelpContext").toInt());
        return QWidget::event(e);
    }
    std::vector<int> contexts;
};

TEST_F(ViewWindowTest, HelpGoesToTheOwnerWhenItAsksForIt) {
    // Declared before the view that has it as parent: the view is destroyed first and leaves the
    // owner's list of children, so the owner does not try to delete an object on the stack.
    HelpOwner owner;
    ui::ImageViewWindow routed(ctx, ui, ui::HelpRoute{&owner, QEvent::User + 7}, 0, &owner);
    ClickButton(&routed, "helpButton");
    // No event loop runs between the click and this check, so the event has to be sent at once and
    // not posted.
    EXPECT_EQ(owner.contexts, std::vector<int>{41});

    // Otherwise the library's page, found from the host program's folder.
    auto window = Window();
    ClickButton(window.get(), "helpButton");
    // A cast to a reference throws when the help is some other kind of window, which fails the
    // test without a null check.
    auto& help = dynamic_cast<qtk::HelpWindow&>(ui::LibraryHelp());
    EXPECT_TRUE(help.pagePath().endsWith("/share/ovalgate/help/imagewright.html")) << help.pagePath().toStdString();
    EXPECT_TRUE(help.isVisible());
}

TEST(LibraryDialogs, ViewImageTellsImagesFromMenuFilesBySize) {
    TempDir dir;
    ViewImageRecord record{};
    record.cbSize = sizeof record;
    std::string missing = dir / "missing.img";
    record.fileName = missing.c_str();
    // A file that does not exist gives 0 and no message; nothing is armed here to answer a box.
    EXPECT_EQ(KSViewImage(&record), 0);

    // 10240 bytes or more: an image, and this one is not usable.
    std::string big = dir / "big.img";
    // The sizes 10240 and 10239 lie on either side of the limit. Both files hold only zeros, so
    // the size alone decides which check they get.
    WriteFile(big, std::vector<uint8_t>(10240, 0));
    record.fileName = big.c_str();
    WhenModal<QDialog>([](QDialog* box) { ClickButton(box, "button1"); }, "dialog44");
    EXPECT_EQ(KSViewImage(&record), 1);

    // Smaller: a menu boot file, checked as one; no view opens.
    std::string small = dir / "small.mnu";
    WriteFile(small, std::vector<uint8_t>(10239, 0));
    record.fileName = small.c_str();
    QString title;
    WhenModal<QDialog>(
        [&title](QDialog* box) {
            // Copied out because the box is gone once KSViewImage returns.
            title = box->windowTitle();
            ClickButton(box, "button1");
        },
        "dialog44");
    EXPECT_LT(KSViewImage(&record), 0);
    EXPECT_EQ(title, "View Menu File");
}

// Built beside this test program.
std::string Beside(const std::string& name) {
    // The link gives the path of the running program, so the result does not depend on the working
    // directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/" + name;
}

TEST(LibraryDialogs, CProgramViewsAnImageUntilTheWindowCloses) {
    TempDir dir;
    std::string image = dir / "boot.img";
    MakeDiskette(image, 1440, {{"README.TXT", Bytes("hello"), ""}, {"DOS/EDIT.COM", Pattern(700, 2), ""}});
    int status = -1;
    bool onlyLibrary = true;
    // The C client may name the library, libc and the sanitizers as dependencies; a Qt library in
    // its own list would mean that a C host has to link Qt itself.
    for (const std::string& line : ToolLines({"readelf", "-d", Beside("ks_view_client")}, &status))
        if (line.find("NEEDED") != std::string::npos && line.find("libimagewright.so") == std::string::npos &&
            line.find("libc.so") == std::string::npos && line.find("libasan") == std::string::npos &&
            line.find("libubsan") == std::string::npos)
            onlyLibrary = false;
    EXPECT_TRUE(onlyLibrary);

    // The child runs offscreen (as this test does) with the closer preloaded.
    // In sanitizer builds the closer comes before the sanitizer's runtime,
    // and the QApplication that the library makes for a C host lives until
    // the process ends, so fontconfig's caches under it count as leaks there.
    WriteFile(dir / "lsan.supp", Bytes("leak:libfontconfig.so\n"));
    // Copied into strings before setenv runs, since setenv may invalidate the pointer that getenv
    // returned.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    std::string lsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
    setenv("LD_PRELOAD", Beside("libview_closer.so").c_str(), 1);
    // Options are joined by colons: "a=1" becomes "a=1:verify_asan_link_order=0", and an empty
    // value gets no leading colon. The added option keeps the sanitizer from stopping the child
    // because another library was loaded ahead of it.
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    setenv("LSAN_OPTIONS", (lsan + (lsan.empty() ? "" : ":") + "suppressions=" + (dir / "lsan.supp")).c_str(), 1);
    RunResult r = RunTool({Beside("ks_view_client"), image});
    // Taken back at once, or programs started later by this process would load the closer as well.
    unsetenv("LD_PRELOAD");
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("view: View Image File - "), std::string::npos) << r.output;
    // Two blanks before <DOS>: one from the "row: " prefix and one from the row's own text.
    EXPECT_NE(r.output.find("row:  <DOS>\nrow: README.TXT"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("KSViewImage returned 0"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace imagelib::test
