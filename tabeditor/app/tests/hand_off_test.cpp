// A desktop boot server hands a host over: the editor runs in the server's
// kind, leaves its stored mode alone, and a host opened and accepted without
// a change leaves the file as it was.
#include "app_rules.h"
#include "tabeditor/edit_pages.h"
#include "tabeditor/editor_doc.h"
#include "user_hive.h"

#include "../../core/tests/test_ui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tabeditor;
using tabeditor::test::ScopedUserHive;

namespace {

TEST(ModeArgument, TakenOutOfTheArgumentsOrRefused) {
    struct Case {
        std::vector<std::string> args;
        std::optional<Application> mode;
        std::vector<std::string> rest;
        bool refused = false;
    } cases[] = {
        {{"tabwright", "--mode=bootp", "/0000E8123456", "/srv/tab"}, kBootp, {"tabwright", "/0000E8123456", "/srv/tab"}},
        {{"tabwright", "--mode", "PXE", "/0000E8123456"}, kPxe, {"tabwright", "/0000E8123456"}},
        {{"tabwright", "/0000E8123456", "--mode=pxe"}, kPxe, {"tabwright", "/0000E8123456"}},
        {{"tabwright", "/0000E8123456"}, std::nullopt, {"tabwright", "/0000E8123456"}},
        {{"tabwright", "--mode=bootp", "--mode=pxe"}, kPxe, {"tabwright"}},  // the last one counts
        {{"tabwright", "--mode=dhcp"}, std::nullopt, {}, true},
        {{"tabwright", "--mode="}, std::nullopt, {}, true},
        {{"tabwright", "--mode"}, std::nullopt, {}, true},
        {{"tabwright", "--", "--mode=pxe"}, std::nullopt, {"tabwright", "--", "--mode=pxe"}},
    };
    for (Case& c : cases) {
        const std::string what = c.args.size() > 1 ? c.args[1] : "";
        std::optional<Application> mode;
        std::vector<std::string> args = c.args;
        const std::string error = TakeModeArgument(args, mode);
        EXPECT_EQ(!error.empty(), c.refused) << what << ": " << error;
        if (c.refused) continue;
        EXPECT_EQ(mode, c.mode) << what;
        EXPECT_EQ(args, c.rest) << what;
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Edit Host sheet accepted as it opened: every page shows the record and
// is left with what it showed.
bool AcceptUnchanged(CEditorDoc& doc, BootRecord& record) {
    HostGeneralPage general(doc.hosts, doc.settings(), record, FindEditedEntry(doc.hosts, record));
    HostOptionsPage options(doc.templates, record);
    const HostGeneralFields fields = general.Open();
    const HostOptionsView view = options.Open();
    const std::string templ = view.selected < 0 ? "" : view.templates[static_cast<size_t>(view.selected)];
    return general.Leave(fields).empty() && options.Leave(templ, view.options).empty();
}

// bootp hands a host of its BOOTP file to an editor last used in PXE mode,
// and pxedesk one of its PXE file (no IP numbers, wildcard digits) to an
// editor last used in BOOTP mode. OK, then Save: not a byte of a file in the
// editor's own form changes, and the editor's stored mode is the one it had.
TEST(HandOff, AcceptedHostLeavesTheFileByteIdentical) {
    struct Case {
        const char* server;
        Application stored;
        std::vector<std::string> argv;  // as the server starts the editor, without the file
        const char* text;
    } cases[] = {
        {"bootp", kPxe, {"tabwright", "--mode=bootp", "/0000E8000001"},
         "# lab\n\nbase:ha=:hd=/tftp:\n\n"
         "pc1:tc=base:ha=0000E8000001:ip=10.0.0.1:bf=dos.img:\n"
         "pc2:tc=Gone:ha=E8000002:ip=10.0.0.2:\n"},
        {"pxedesk", kBootp, {"tabwright", "--mode=pxe", "/0000E8000001"},
         "# PXE clients\n\npxe:ha=:bf=pxelinux.0:\n\n"
         "pc1:tc=PXE:ha=0000E8000001:\n"
         "lab:tc=pxe:ha=0000E80000??:\n"},
    };
    for (const Case& c : cases) {
        ScopedUserHive hive;
        ASSERT_EQ(CEditorSettings::WriteInt("Application", c.stored), "");
        const std::string path = hive.path() + "/bootptab";
        std::ofstream(path, std::ios::binary) << c.text;

        std::vector<std::string> args = c.argv;
        args.push_back(path);
        std::optional<Application> mode;
        ASSERT_EQ(TakeModeArgument(args, mode), "") << c.server;
        CEditorSettings settings;
        ASSERT_TRUE(settings.Load({}, mode)) << c.server;
        const std::optional<HandOff> handOff = ParseHandOff(args);
        ASSERT_TRUE(handOff) << c.server;

        test::RecordingUi ui;
        CEditorDoc doc(&ui, &settings.core);
        ASSERT_TRUE(doc.OnOpenDocument(handOff->file)) << c.server;
        bool accepted = false;
        ui.editHost = [&](BootRecord& r) { return accepted = AcceptUnchanged(doc, r); };
        const int index = doc.hosts.FindNode(handOff->node);
        ASSERT_GE(index, 0) << c.server;
        EXPECT_EQ(doc.hosts.Edit(index), index) << c.server;
        EXPECT_TRUE(accepted) << c.server;
        // Every other host too, as an administrator would look them over.
        for (int i = 0; i < doc.hosts.count(); ++i) EXPECT_EQ(doc.hosts.Edit(i), i) << c.server << " host " << i;
        ASSERT_TRUE(doc.OnSaveDocument(path)) << c.server;
        EXPECT_EQ(ReadAll(path), c.text) << c.server;
        EXPECT_TRUE(ui.messages.empty()) << c.server << ": " << ui.messages.front().text;
        EXPECT_EQ(CEditorSettings::GetInt("Application"), c.stored) << c.server;
    }
}

// Preferences in a run whose mode came from the command line: it shows the
// run's mode, OK without a change of mode keeps the stored application, and a
// declined restart puts back the one stored at the start.
TEST(HandOff, PreferencesKeepTheStoredModeUnlessChanged) {
    ScopedUserHive hive;
    ASSERT_EQ(CEditorSettings::WriteInt("Application", kBootp), "");
    CEditorSettings settings;
    ASSERT_TRUE(settings.Load({}, kPxe));
    EXPECT_TRUE(settings.pxe());
    PreferencesValues v = PreferencesOpening(settings, true);
    EXPECT_TRUE(v.pxe);
    bool modeChanged = true;
    v.multiLine = true;
    ASSERT_EQ(ApplyPreferences(settings, v, modeChanged), "");
    EXPECT_FALSE(modeChanged);
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);
    EXPECT_EQ(CEditorSettings::GetInt("SingleFormat"), 1);

    v.pxe = false;  // to BOOTP, the stored mode: a restart, then declined
    ASSERT_EQ(ApplyPreferences(settings, v, modeChanged), "");
    EXPECT_TRUE(modeChanged);
    EXPECT_EQ(KeepRunningMode(settings), "");
    EXPECT_EQ(CEditorSettings::GetInt("Application"), kBootp);
}

}  // namespace
