// The create-image dialogs' rules: enabling, the record OK builds, the
// Advanced Options' keep bits and the target name checks.
#include <gtest/gtest.h>

#include "disk_fixtures.h"
#include "imagelib/create_form.h"

namespace imagelib::test {
namespace {

// The last argument says whether drive B: is there; with false its button is off from the start.
// The path is kept as given, trailing slash included, so that a folder can be the starting point.
TEST(CreateForm, StartsWithNormalCapacityAndTheSizeListOff) {
    CreateForm form(kSystemTcpip, "/srv/images/", 0, true);
    EXPECT_EQ(form.fileName, "/srv/images/");
    EXPECT_FALSE(form.driveB);
    EXPECT_FALSE(form.SizeListEnabled());
    EXPECT_TRUE(form.TrackCopyEnabled());
    EXPECT_FALSE(form.BannerEnabled());
    EXPECT_TRUE(form.DriveBEnabled());
    EXPECT_FALSE(CreateForm(kSystemTcpip, "", 0, false).DriveBEnabled());
}

// Being present means that the path stored for the drive exists. The plain file b.img is enough,
// and the answer changes as soon as the stored value does.
TEST(CreateForm, DriveBFollowsItsDeviceInTheSettingsStore) {
    DriveSettings settings;
    settings.SetDrive(1, settings.dir() / "missing");
    EXPECT_FALSE(DriveBPresent());
    WriteFile(settings.dir() / "b.img", {0});
    settings.SetDrive(1, settings.dir() / "b.img");
    EXPECT_TRUE(DriveBPresent());
}

// Each case: clicks on a fresh form, then the record that OK builds.
struct ChoiceCase {
    const char* name;
    uint32_t system;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work only
    // on the form they are given.
    void (*clicks)(CreateForm&);
    // What the record must hold afterwards. A capacity of 0 stands for the normal diskette size,
    // and drive 0 is A:, 1 is B:.
    uint32_t options, capacityMB, drive;
};

// Plain boxes are set as fields, while the setters carry the rules between controls. Extended
// capacity suppresses track copy (0x10), and size index 3 gives 8 MB, index 7 gives 16. Going back
// to normal yields capacity 0 although an index is still set. For NetWare, SetPreOS also brings
// the loader, 0x20 | 0x80, and clearing the loader takes pre-OS and the banner option away with
// it.
TEST(CreateForm, OkBuildsTheRecordFromTheControls) {
    const ChoiceCase cases[] = {
        {"nothing", kSystemTcpip, [](CreateForm&) {}, 0, 0, 0},
        {"track copy on B:", kSystemTcpip, [](CreateForm& f) { f.trackCopy = true, f.driveB = true; }, 0x10, 0, 1},
        {"extended 8 drops track copy", kSystemTcpip,
         [](CreateForm& f) { f.trackCopy = true, f.SetExtended(true), f.sizeIndex = 3; }, 0, 8, 0},
        {"extended 16", kSystemTcpip, [](CreateForm& f) { f.SetExtended(true), f.sizeIndex = 7; }, 0, 16, 0},
        {"back to normal capacity", kSystemTcpip,
         [](CreateForm& f) { f.SetExtended(true), f.sizeIndex = 2, f.trackCopy = true, f.SetExtended(false); }, 0x10, 0,
         0},
        {"writable pre-OS without banner", kSystemTcpip,
         [](CreateForm& f) { f.writable = true, f.SetPreOS(true), f.noBanner = true; }, 0x20 | 0x40 | 0x100, 0, 0},
        {"banner box cleared with pre-OS", kSystemTcpip,
         [](CreateForm& f) { f.SetPreOS(true), f.noBanner = true, f.SetPreOS(false); }, 0, 0, 0},
        {"NetWare: writable is not its option", kSystemNetWare, [](CreateForm& f) { f.writable = true; }, 0, 0, 0},
        {"NetWare: pre-OS brings the loader", kSystemNetWare, [](CreateForm& f) { f.SetPreOS(true); }, 0x20 | 0x80, 0,
         0},
        {"NetWare: no loader, no pre-OS", kSystemNetWare,
         [](CreateForm& f) { f.SetPreOS(true), f.noBanner = true, f.SetLoader(false); }, 0, 0, 0},
        {"TCP/IP: the loader is not its option", kSystemTcpip, [](CreateForm& f) { f.SetPreOS(true); }, 0x20, 0, 0},
        {"keep bits from Advanced", kSystemTcpip,
         [](CreateForm& f) {
             // Advanced() hands out a copy, so the change counts only after SetAdvanced. Asking
             // for base code alone yields both bits, 0x400 and the 0x200 it depends on.
             AdvancedOptions a = f.Advanced();
             a.SetKeepBase(true);
             f.SetAdvanced(a);
         },
         0x600, 0, 0},
    };
    for (const ChoiceCase& c : cases) {
        // A fresh form for each case, so clicks do not carry over.
        CreateForm form(c.system, "/x/a.img", 0, true);
        c.clicks(form);
        CreateChoice choice = form.Choice();
        EXPECT_EQ(choice.imageOptions, c.options) << c.name;
        EXPECT_EQ(choice.capacityMB, c.capacityMB) << c.name;
        EXPECT_EQ(choice.sourceDrive, c.drive) << c.name;
        EXPECT_EQ(choice.fileName, "/x/a.img") << c.name;
    }
}

// The choice is checked again when the record is built: a driveB flag set without the device falls
// back to drive A:.
TEST(CreateForm, DriveBIsNotChosenWhenItsDeviceIsMissing) {
    CreateForm form(kSystemTcpip, "/x/a.img", 0, false);
    form.driveB = true;
    EXPECT_EQ(form.Choice().sourceDrive, 0u);
}

// The dependency works in both directions: clearing UNDI clears base code, and setting base code
// sets UNDI. Apply replaces just these two bits, so 0x20 passes through both calls.
TEST(AdvancedOptions, BaseCodeNeedsUndiAndOkRewritesOnlyTheKeepBits) {
    AdvancedOptions a = AdvancedOptions::FromOptions(0x400 | 0x200 | 0x20);
    EXPECT_TRUE(a.keepUndi && a.keepBase);
    a.SetKeepUndi(false);
    EXPECT_FALSE(a.keepBase);
    EXPECT_EQ(a.Apply(0x620), 0x20u);  // both cleared after an earlier visit set them
    a.SetKeepBase(true);
    EXPECT_TRUE(a.keepUndi);
    EXPECT_EQ(a.Apply(0x20), 0x620u);

    // The record's keep bits are where the dialog starts; the other bits are the form's.
    CreateForm form(kSystemTcpip, "", 0x200 | 0x10, true);
    EXPECT_TRUE(form.Advanced().keepUndi);
    // 0x10 is gone because the form's own track copy box is clear; a bit in the starting options
    // does not tick it.
    EXPECT_EQ(form.Choice().imageOptions, 0x200u);
}

TEST(CheckTargetName, RefusesEmptyNamesAndFoldersAndAsksBeforeReplacing) {
    TempDir dir;
    WriteFile(dir / "old.img", {1});
    // A null message or question means that none may appear. The long path has 3 + 252 = 255
    // characters and is refused with the same words as an empty one.
    struct Case {
        std::string path;
        std::deque<Answer> answers;
        bool ok;
        const char* message;
        const char* question;
    } cases[] = {
        {"", {}, false, "Create Image|Please enter a file name for this image.", nullptr},
        {dir.path() + "/", {}, false, "Create Image|Please enter a file name for this image.", nullptr},
        {"/x/" + std::string(252, 'a'), {}, false, "Create Image|Please enter a file name for this image.", nullptr},
        {dir / "new.img", {}, true, nullptr, nullptr},
        {dir / "old.img", {Answer::No}, false, nullptr, "Create Image|Overwrite existing file?"},
        {dir / "old.img", {Answer::Yes}, true, nullptr, "Create Image|Overwrite existing file?"},
    };
    for (const Case& c : cases) {
        ScriptedUi ui;
        ui.answers = c.answers;
        EXPECT_EQ(CheckTargetName(ui, c.path), c.ok) << c.path;
        // The whole list is compared, so a second box or an unexpected one fails as well.
        EXPECT_EQ(ui.messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.path;
        EXPECT_EQ(ui.questions, c.question ? std::vector<std::string>{c.question} : std::vector<std::string>{})
            << c.path;
    }
}

TEST(CreateForm, OkCreatesOnlyAfterTheNameCheckAndStaysOpenAfterAFailure) {
    TempDir dir;
    ScriptedUi ui;
    std::vector<CreateChoice> calls;
    int result = -6;
    // result is captured by reference, which lets the test turn the failing creation into a
    // successful one while the form stays the same.
    auto create = [&](const CreateChoice& c) {
        calls.push_back(c);
        return result;
    };
    CreateForm form(kSystemTcpip, dir.path() + "/", 0, true);
    EXPECT_FALSE(form.Ok(ui, create));
    EXPECT_TRUE(calls.empty());

    form.fileName = dir / "a.img";
    form.SetExtended(true);
    EXPECT_FALSE(form.Ok(ui, create));  // the creation failed: the dialog stays
    form.SetExtended(false);
    result = 0;
    EXPECT_TRUE(form.Ok(ui, create));
    // Two calls for three clicks on OK: the first was stopped by the name check. The first record
    // has the 2 MB of extended capacity and the second has 0, so the choices are read anew each
    // time.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].capacityMB, 2u);
    EXPECT_EQ(calls[1].capacityMB, 0u);
    // The folder part of the current file name, with its slash; the Browse dialog starts there.
    EXPECT_EQ(form.BrowseFolder(), dir.path() + "/");
}

}  // namespace
}  // namespace imagelib::test
