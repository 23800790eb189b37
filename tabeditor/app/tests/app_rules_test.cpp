/*
 * Checks the rules the editor applies around its documents: reading a hand-off from the command
 * line, choosing the default file and caption, and loading, storing and changing settings. The
 * hand-off and caption tests only compare return values. The settings tests share state through
 * the store behind the static read and write calls, so each creates a ScopedUserHive before
 * touching it. In them a CEditorSettings object holds the values of the run while the static calls
 * show what is stored, and the two are checked separately because they may differ.
 */
#include "app_rules.h"
#include "user_hive.h"

#include <gtest/gtest.h>

using namespace tabeditor;
using tabeditor::test::ScopedUserHive;

namespace {

// The digit count is exact: the rows with 11 and 13 digits are refused, as is a third argument
// after the program name. Only the first argument can be the node, so a valid node behind a path
// does not count.
TEST(HandOff, SlashAndTwelveHexDigitsThenTheServedFile) {
    struct Case {
        std::vector<std::string> args;
        std::optional<HandOff> want;
    } cases[] = {
        {{"tabwright", "/0000E8123456"}, HandOff{"0000E8123456", ""}},
        {{"tabwright", "/0000e8abcdef"}, HandOff{"0000E8ABCDEF", ""}},  // upper-cased, as the file stores them
        {{"tabwright", "/0000E8123456", "/etc/ovalgate/bootptab"}, HandOff{"0000E8123456", "/etc/ovalgate/bootptab"}},
        {{"tabwright", "/0000E8123456", "/srv/my boot/tab"}, HandOff{"0000E8123456", "/srv/my boot/tab"}},
        {{"tabwright"}, std::nullopt},
        {{"tabwright", "/"}, std::nullopt},
        {{"tabwright", "/0000E812345"}, std::nullopt},
        {{"tabwright", "/0000E81234567"}, std::nullopt},
        {{"tabwright", "/home/user/bootp"}, std::nullopt},  // a path is no node address
        {{"tabwright", "/home/user/bootp", "/0000E8123456"}, std::nullopt},
        {{"tabwright", "0000E8123456"}, std::nullopt},
        {{"tabwright", "/0000E812345G"}, std::nullopt},
        {{"tabwright", "/0000E8123456", "a", "b"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<HandOff> got = ParseHandOff(c.args);
        // Labels a failure with the argument tried; the row holding only the program name has no
        // args[1] to read.
        const std::string what = c.args.size() > 1 ? c.args[1] : "";
        // Once both sides agree on having a value, the loop may skip the refused rows and
        // dereference got and want in the others.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << what;
        if (!got) continue;
        EXPECT_EQ(got->node, c.want->node) << what;
        EXPECT_EQ(got->file, c.want->file) << what;
    }
}

TEST(HandOff, DefaultFileAndCaption) {
    struct Case {
        const char* programDir;
        const char* expected;
    } cases[] = {
        {"/usr/bin", "/srv/root/etc/ovalgate/admin/bootptab"},  // installed: the administrators' folder
        {"/usr/local/bin/", "/srv/root/etc/ovalgate/admin/bootptab"},
        {"/bin", "/srv/root/etc/ovalgate/admin/bootptab"},
        {"/work/build/default/tabeditor/app", "/work/build/default/tabeditor/app/bootptab"},  // build tree
        {"/opt/ovalgate/binaries", "/opt/ovalgate/binaries/bootptab"},
        {"/", "/bootptab"},
    };
    // The last folder name decides, as a whole: "/usr/local/bin/" matches despite its trailing
    // slash, "/opt/ovalgate/binaries" does not. For "/" the join must not double the slash.
    for (const Case& c : cases)
        EXPECT_EQ(DefaultBootptabPath(c.programDir, "/srv/root/etc/ovalgate/admin"), c.expected) << c.programDir;
    // The modified mark arrives as part of the name, so a title made of the mark alone still has
    // to get "Untitled" in front of it.
    EXPECT_EQ(MainCaption("/srv/bootptab"), "Tabwright - /srv/bootptab");
    EXPECT_EQ(MainCaption("/srv/bootptab [modified]"), "Tabwright - /srv/bootptab [modified]");
    EXPECT_EQ(MainCaption(""), "Tabwright - Untitled");
    EXPECT_EQ(MainCaption(" [modified]"), "Tabwright - Untitled [modified]");
}

// The first-run question as a test answers it: nothing (cancelled), or a
// choice handed to the settings to store; `stored` gets the store's verdict.
CEditorSettings::FirstRunAsker Answer(int& asked, std::optional<FirstRunChoice> choice, std::string* stored = nullptr) {
    // The counter is held by reference and `stored` by pointer, so both must outlive the asker,
    // while the choice is copied. A cancelled answer returns before calling the store and leaves
    // `stored` untouched.
    return [&asked, choice, stored](const CEditorSettings::ChoiceStore& store) {
        ++asked;
        if (!choice) return false;
        std::string error = store(*choice);
        if (stored) *stored = error;
        return error.empty();
    };
}

TEST(Settings, FirstRunCancelWritesNothingAndAsksAgain) {
    ScopedUserHive hive;
    int asked = 0;
    CEditorSettings settings;
    EXPECT_FALSE(settings.Load(Answer(asked, std::nullopt)));
    EXPECT_EQ(CEditorSettings::GetInt("Application"), 0);
    EXPECT_EQ(CEditorSettings::GetString("Program"), "");

    // The same object is loaded again: the cancelled question left no mode behind, so the asker
    // runs a second time. The chosen file reaches settings.file although "File" stays empty in the
    // store.
    EXPECT_TRUE(settings.Load(Answer(asked, FirstRunChoice{kBootp, "/srv/bootptab"})));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(settings.file, "/srv/bootptab");
    EXPECT_FALSE(settings.pxe());
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);
    EXPECT_EQ(CEditorSettings::GetInt("LF"), 1);  // new files end their lines with LF
    EXPECT_EQ(CEditorSettings::GetString("File"), "");  // written only by a successful open

    // A fresh object reads the same store. Its asker would cancel if it were called, so a true
    // result shows that the stored mode was enough.
    CEditorSettings later;
    EXPECT_TRUE(later.Load(Answer(asked, std::nullopt)));
    EXPECT_EQ(asked, 2);  // chosen once, not asked again
    EXPECT_EQ(later.file, "");
}

TEST(Settings, LoadReadsEveryValue) {
    ScopedUserHive hive;
    CEditorSettings::WriteString("File", "/srv/bootptab");
    CEditorSettings::WriteInt("SingleFormat", 1);
    CEditorSettings::WriteInt("LF", 0);
    // 0xC0A80A01 has its top bit set and does not fit a positive int32_t, so it is stored as a
    // negative number and must come back as the same 32 bits.
    CEditorSettings::WriteInt("IP", static_cast<int32_t>(0xC0A80A01));
    CEditorSettings::WriteInt("Application", kPxe);
    CEditorSettings settings;
    // The asker is empty, which works because "Application" already holds a mode.
    ASSERT_TRUE(settings.Load({}));
    EXPECT_EQ(settings.file, "/srv/bootptab");
    EXPECT_EQ(settings.core.singleFormat, 1);
    EXPECT_EQ(settings.core.lf, 0);  // CR LF chosen: kept
    EXPECT_EQ(settings.core.ip, 0xC0A80A01u);
    EXPECT_TRUE(settings.core.pxe);
}

TEST(Settings, WritesThatFailSaySoAndChangeNothing) {
    ScopedUserHive hive;
    // Stored while writing still works, so that the Load with an empty asker further down finds a
    // mode.
    ASSERT_EQ(CEditorSettings::WriteInt("Application", kBootp), "");
    // If writes cannot be made to fail, the checks below have nothing to observe, so the test is
    // skipped instead of failed.
    if (!hive.SetReadOnly(true)) GTEST_SKIP() << "cannot make a folder read-only here";
    const std::string prefix = "Error:\nThe setting \"File\" could not be stored in " + hive.path() + "/ovalgate/user.reg.\n";
    const std::string error = CEditorSettings::WriteString("File", "/srv/bootptab");
    // Only the start of the message is fixed; the reason after it depends on the system. substr
    // also copes with a message shorter than the prefix.
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_GT(error.size(), prefix.size());  // and why
    EXPECT_NE(CEditorSettings::WriteInt("IP", 1), "");

    // Preferences: the message, and the settings of the run stay as they were.
    CEditorSettings settings;
    ASSERT_TRUE(settings.Load({}));
    PreferencesValues v = PreferencesOpening(settings, true);
    v.multiLine = true;
    v.pxe = true;
    bool modeChanged = false;
    EXPECT_NE(ApplyPreferences(settings, v, modeChanged), "");
    EXPECT_FALSE(modeChanged);
    EXPECT_EQ(settings.core.singleFormat, 0);
    EXPECT_EQ(settings.application, kBootp);

    // The first-run choice that cannot be stored is no choice.
    hive.SetReadOnly(false);
    // The hive is unlocked just long enough to clear the mode, then locked again: Load has to ask,
    // and the only thing left to fail is storing the answer.
    ASSERT_EQ(CEditorSettings::WriteInt("Application", kNotChosen), "");
    hive.SetReadOnly(true);
    int asked = 0;
    std::string stored;
    CEditorSettings first;
    EXPECT_FALSE(first.Load(Answer(asked, FirstRunChoice{kPxe, ""}, &stored)));
    EXPECT_NE(stored, "");
    EXPECT_EQ(first.application, kNotChosen);
}

TEST(Preferences, OpeningApplyingAndTheModeOfTheRun) {
    ScopedUserHive hive;
    CEditorSettings settings;
    settings.application = kBootp;
    settings.core.ip = 0xC0A80A01;
    settings.core.singleFormat = 1;
    settings.core.lf = 1;
    // The second argument carries the open file's line end and wins over core.lf: false is passed
    // while core.lf is 1, so v.lf opens as false.
    PreferencesValues v = PreferencesOpening(settings, false);
    EXPECT_FALSE(v.pxe);
    EXPECT_TRUE(v.multiLine);
    EXPECT_FALSE(v.lf);  // the open file's line end
    // The highest byte comes first: C0 is 192, A8 is 168, 0A is 10 and 01 is 1.
    EXPECT_EQ(v.ip, "192.168.10.1");

    // Only the line end and format: no restart, in effect at once.
    bool modeChanged = true;
    v.lf = true;
    v.multiLine = false;
    // modeChanged went in as true, so the false expected next must have been written by
    // ApplyPreferences itself.
    EXPECT_EQ(ApplyPreferences(settings, v, modeChanged), "");
    EXPECT_FALSE(modeChanged);
    EXPECT_EQ(settings.core.lf, 1);
    EXPECT_EQ(settings.core.singleFormat, 0);
    EXPECT_EQ(CEditorSettings::GetInt("LF"), 1);

    // To PXE: a restart is asked for; this run stays in BOOTP mode.
    v.pxe = true;
    // The mode goes to the store only, and settings.pxe() still answers for the run. That
    // difference is what lets KeepRunningMode put kBootp back when the restart is declined.
    EXPECT_EQ(ApplyPreferences(settings, v, modeChanged), "");
    EXPECT_TRUE(modeChanged);
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kPxe);
    EXPECT_FALSE(settings.pxe());
    EXPECT_EQ(KeepRunningMode(settings), "");  // the restart was declined
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);

    // In PXE mode the address field opens blank, and OK without touching it stores 0.
    settings.application = kPxe;
    // The mode is held both here and in application; no Load runs in this test to set the two, so
    // they are changed together by hand.
    settings.core.pxe = true;
    v = PreferencesOpening(settings, true);
    EXPECT_EQ(v.ip, "");
    EXPECT_EQ(ApplyPreferences(settings, v, modeChanged), "");
    EXPECT_FALSE(modeChanged);
    EXPECT_EQ(CEditorSettings::GetInt("IP"), 0);
}

}  // namespace
