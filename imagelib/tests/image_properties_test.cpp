// The properties dialogs' rules, and a change applied to a real image.
#include <gtest/gtest.h>

#include "disk_fixtures.h"
#include "imagelib/image_properties.h"

namespace imagelib::test {
namespace {

// Checks the rules behind the properties dialogs by passing in option words and comparing what
// comes back. An image's system and options travel as one word: the FromWord and FromImage calls
// split it into choices, the setters keep dependent choices consistent, and ToWord or Apply
// rebuilds it. The last test takes that word through a real image, closing and reopening it after
// a change so that the result is read afresh. The header version is a packed number: 0x10500 has 5
// and 00 in its low two bytes and build 1 above them.
TEST(ImageProperties, RowsByOptions) {
    PropertyRows t = DescribeProperties(kSystemTcpip, 0x320, 0x10500);
    EXPECT_EQ(t.system, "TCP/IP");
    EXPECT_EQ(t.preOS, "Yes");
    EXPECT_EQ(t.banner, "Yes");
    EXPECT_TRUE(t.bannerEnabled);
    EXPECT_EQ(t.fourthLabel, "Writable:");
    EXPECT_EQ(t.fourth, "Yes");
    EXPECT_TRUE(t.keepRowsShown);
    EXPECT_EQ(t.keepUndi, "Yes");
    EXPECT_EQ(t.keepBase, "No");
    EXPECT_EQ(t.headerVersion, "Header version: 5.00 (build 1)");

    PropertyRows n = DescribeProperties(kSystemNetWare, kOptNetWareLoader | kOptNoBanner, 0x0400);
    EXPECT_EQ(n.system, "NetWare");
    EXPECT_EQ(n.preOS, "No");
    EXPECT_EQ(n.banner, "");  // no banner without pre-OS
    EXPECT_FALSE(n.bannerEnabled);
    EXPECT_EQ(n.fourthLabel, "Loader:");
    EXPECT_EQ(n.fourth, "Yes");
    EXPECT_FALSE(n.keepRowsShown);
    EXPECT_EQ(n.headerVersion, "Header version: 4.00 (build 0)");
    // The banner flag is reported as "No" only while pre-OS is on; the NetWare case above sets the
    // same flag without pre-OS and gets an empty text.
    EXPECT_EQ(DescribeProperties(kSystemTcpip, kOptPreOS | kOptNoBanner, 0).banner, "No");
    // A header version of zero gives an empty line, not a version 0.00.
    EXPECT_EQ(DescribeProperties(kSystemTcpip, 0, 0).headerVersion, "");
}

TEST(ImageProperties, ChangeChoicesFollowEachOther) {
    ChangeChoices c = ChangeChoices::FromWord(kSystemTcpip | kOptWritable);
    EXPECT_TRUE(c.TcpipRowsShown());
    EXPECT_FALSE(c.BannerEnabled());
    c.SetPreOS(true);
    // Turning pre-OS on also sets the loader bit, although this is a TCP/IP word.
    EXPECT_EQ(c.ToWord(), kSystemTcpip | kOptWritable | kOptPreOS | kOptNetWareLoader);
    EXPECT_TRUE(c.BannerEnabled());
    // Base code depends on UNDI, so choosing it switches UNDI on, and dropping UNDI drops base
    // code again.
    c.SetKeepBase(true);
    EXPECT_TRUE(c.keepUndi);
    c.SetKeepUndi(false);
    EXPECT_FALSE(c.keepBase);
    // The link between loader and pre-OS also works in reverse: without the loader, pre-OS goes
    // off and the banner choice is disabled.
    c.SetLoader(false);
    EXPECT_FALSE(c.preOS);
    EXPECT_FALSE(c.BannerEnabled());

    // NetWare: the keep options start as No; hidden rows still count in the word.
    ChangeChoices n = ChangeChoices::FromWord(kSystemNetWare | kOptKeepUndi | kOptWritable | kOptPreOS | kOptNoBanner);
    EXPECT_TRUE(n.LoaderRowShown());
    EXPECT_FALSE(n.keepUndi);
    EXPECT_FALSE(n.bannerYes);
    // Compared with the word passed in, just kOptKeepUndi is gone. FromWord does not add the
    // loader bit for pre-OS as SetPreOS does.
    EXPECT_EQ(n.ToWord(), kSystemNetWare | kOptWritable | kOptPreOS | kOptNoBanner);
    // A banner choice made with pre-OS off does not count: it opens as Yes.
    EXPECT_TRUE(ChangeChoices::FromWord(kSystemTcpip | kOptNoBanner).bannerYes);
}

TEST(ImageProperties, RestrictedKeepsOnlyTheKeepOptions) {
    RestrictedChoices n = RestrictedChoices::FromImage(kSystemNetWare, kOptKeepUndi);
    EXPECT_FALSE(n.enabled);
    EXPECT_FALSE(n.BaseEnabled());
    RestrictedChoices t = RestrictedChoices::FromImage(kSystemTcpip, kOptKeepBaseCode | kOptWritable);
    EXPECT_FALSE(t.keepBase);  // base code only counts with UNDI
    EXPECT_FALSE(t.BaseEnabled());
    t.SetKeepUndi(true);
    // The field is set directly, so the order matters: UNDI has to be on first for this choice to
    // count.
    t.keepBase = true;
    // Apply changes the two keep bits and carries the other bits of its argument through.
    EXPECT_EQ(t.Apply(kOptWritable | kOptPreOS), kOptWritable | kOptPreOS | kOptKeepUndi | kOptKeepBaseCode);
    t.SetKeepUndi(false);
    EXPECT_FALSE(t.keepBase);
    EXPECT_EQ(t.Apply(kOptWritable | kOptKeepUndi | kOptKeepBaseCode), kOptWritable);
}

TEST(ImageProperties, FloppyKinds) {
    // Size in K, text, icon number, and whether a drive may be chosen. The icon follows the disk's
    // width, 10 for 5.25" and 11 for 3.5", with 9 for a size that fits no diskette.
    const std::tuple<uint32_t, const char*, int, bool> cases[] = {
        {360, "Please insert a low density 5.25\" disk and select the appropriate drive.", 10, true},
        {720, "Please insert a low density 3.5\" disk and select the appropriate drive.", 11, true},
        {1200, "Please insert a high density 5.25\" disk and select the appropriate drive.", 10, true},
        {1440, "Please insert a high density 3.5\" disk and select the appropriate drive.", 11, true},
        {2880, "Please insert a quad density 3.5\" disk and select the appropriate drive.", 11, true},
        {16000, "This is a nonstandard image file size.\nYou can not create a floppy disk from this image.", 9, false},
    };
    for (const auto& [kb, text, icon, enabled] : cases) {
        FloppyChoice f = FloppyFor(kb);
        EXPECT_EQ(f.text, text);
        EXPECT_EQ(f.icon, icon);
        EXPECT_EQ(f.drivesEnabled, enabled);
    }
}

TEST(ImageProperties, ChangeAppliedToAnImage) {
    TempDir dir;
    std::string image = dir / "boot.img";
    MakeTcpipImage(image, dir.path(), 0x320);
    ScriptedUi ui;
    ImageContext ctx{&ui};
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    uint32_t opened = ctx.system() | ctx.imageOptions();
    ASSERT_EQ(opened, kSystemTcpip | 0x320u);
    ChangeChoices c = ChangeChoices::FromWord(opened);
    c.SetKeepBase(true);
    // Both the old and the new word are passed in.
    ApplyChange(ctx, opened, c.ToWord());
    ctx.CloseImage();
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    // UNDI was already on in 0x320, so keeping base code adds one bit: 0x320 + 0x400 = 0x720.
    EXPECT_EQ(ctx.imageOptions(), 0x720u);

    c.netWare = true;
    // The old word is rebuilt from the context because the first change made the one in opened out
    // of date.
    ApplyChange(ctx, ctx.system() | ctx.imageOptions(), c.ToWord());
    ctx.CloseImage();
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    EXPECT_EQ(ctx.system(), kSystemNetWare);
    // The volume does not have to start at byte 0 of this image, so its offset comes from the
    // reopened context.
    ExpectFsckClean(image, ctx.diskImageOffset());
}

}  // namespace
}  // namespace imagelib::test
