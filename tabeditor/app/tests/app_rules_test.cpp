#include "app_rules.h"
#include "user_hive.h"

#include <gtest/gtest.h>

using namespace tabeditor;
using tabeditor::test::ScopedUserHive;

namespace {

TEST(HandOff, OnlySlashAndTwelveHexDigits) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"tabwright", "/0000E8123456"}, "0000E8123456"},
        {{"tabwright", "/0000e8123456"}, "0000e8123456"},  // kept as given: the look-up is exact
        {{"tabwright"}, std::nullopt},
        {{"tabwright", "/"}, std::nullopt},
        {{"tabwright", "/0000E812345"}, std::nullopt},
        {{"tabwright", "/0000E81234567"}, std::nullopt},
        {{"tabwright", "/home/user/bootp"}, std::nullopt},  // a path is no node address
        {{"tabwright", "0000E8123456"}, std::nullopt},
        {{"tabwright", "/0000E812345G"}, std::nullopt},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(HandOffNode(args), want) << (args.size() > 1 ? args[1] : "");
}

TEST(HandOff, DefaultFileAndCaption) {
    EXPECT_EQ(DefaultBootptabPath("/opt/ovalgate/bin"), "/opt/ovalgate/bin/bootptab");
    EXPECT_EQ(DefaultBootptabPath("/"), "/bootptab");
    EXPECT_EQ(MainCaption("/srv/bootptab"), "Tabwright - /srv/bootptab");
    EXPECT_EQ(MainCaption("/srv/bootptab [modified]"), "Tabwright - /srv/bootptab [modified]");
    EXPECT_EQ(MainCaption(""), "Tabwright - Untitled");
    EXPECT_EQ(MainCaption(" [modified]"), "Tabwright - Untitled [modified]");
}

TEST(Settings, FirstRunCancelWritesNothingAndAsksAgain) {
    ScopedUserHive hive;
    int asked = 0;
    CEditorSettings settings;
    EXPECT_FALSE(settings.Load([&] {
        ++asked;
        return std::optional<FirstRunChoice>();
    }));
    EXPECT_EQ(CEditorSettings::GetInt("Application"), 0);
    EXPECT_EQ(CEditorSettings::GetString("Program"), "");

    EXPECT_TRUE(settings.Load([&] {
        ++asked;
        return std::optional<FirstRunChoice>(FirstRunChoice{kBootp, "/srv/bootptab"});
    }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(settings.file, "/srv/bootptab");
    EXPECT_FALSE(settings.pxe());
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);
    EXPECT_EQ(CEditorSettings::GetString("File"), "");  // written only by a successful open

    CEditorSettings later;
    EXPECT_TRUE(later.Load([&] {
        ++asked;
        return std::optional<FirstRunChoice>();
    }));
    EXPECT_EQ(asked, 2);  // chosen once, not asked again
    EXPECT_EQ(later.file, "");
}

TEST(Settings, LoadReadsEveryValue) {
    ScopedUserHive hive;
    CEditorSettings::WriteString("File", "/srv/bootptab");
    CEditorSettings::WriteInt("SingleFormat", 1);
    CEditorSettings::WriteInt("LF", 1);
    CEditorSettings::WriteInt("IP", static_cast<int32_t>(0xC0A80A01));
    CEditorSettings::WriteInt("Application", kPxe);
    CEditorSettings settings;
    ASSERT_TRUE(settings.Load({}));
    EXPECT_EQ(settings.file, "/srv/bootptab");
    EXPECT_EQ(settings.core.singleFormat, 1);
    EXPECT_EQ(settings.core.lf, 1);
    EXPECT_EQ(settings.core.ip, 0xC0A80A01u);
    EXPECT_TRUE(settings.core.pxe);
}

TEST(Preferences, OpeningApplyingAndTheModeOfTheRun) {
    ScopedUserHive hive;
    CEditorSettings settings;
    settings.application = kBootp;
    settings.core.ip = 0xC0A80A01;
    settings.core.singleFormat = 1;
    PreferencesValues v = PreferencesOpening(settings);
    EXPECT_FALSE(v.pxe);
    EXPECT_TRUE(v.multiLine);
    EXPECT_FALSE(v.lf);
    EXPECT_EQ(v.ip, "192.168.10.1");

    // Only the line end and format: no restart, in effect at once.
    v.lf = true;
    v.multiLine = false;
    EXPECT_FALSE(ApplyPreferences(settings, v));
    EXPECT_EQ(settings.core.lf, 1);
    EXPECT_EQ(settings.core.singleFormat, 0);
    EXPECT_EQ(CEditorSettings::GetInt("LF"), 1);

    // To PXE: a restart is asked for; this run stays in BOOTP mode.
    v.pxe = true;
    EXPECT_TRUE(ApplyPreferences(settings, v));
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kPxe);
    EXPECT_FALSE(settings.pxe());
    KeepRunningMode(settings);  // the restart was declined
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);

    // In PXE mode the address field opens blank, and OK without touching it stores 0.
    settings.application = kPxe;
    settings.core.pxe = true;
    v = PreferencesOpening(settings);
    EXPECT_EQ(v.ip, "");
    EXPECT_FALSE(ApplyPreferences(settings, v));
    EXPECT_EQ(CEditorSettings::GetInt("IP"), 0);
}

}  // namespace
