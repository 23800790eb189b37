/*
 * Checks the editor's logic in layers: Editor against a library double, the stored settings
 * against a temporary user hive, and the loader against two real shared objects. In the Editor
 * tests a call goes into FakeLibrary, which notes the record it got and then takes its answer from
 * a queue; an empty queue answers 0, success. What the editor wants stored goes to a writer
 * callback, where an empty string means stored and other text is the error, so these tests set up
 * no hive.
 */
#include <gtest/gtest.h>

#include "fake_library.h"
#include "imageeditor/editor.h"
#include "platform/reg.h"
#include "temp_home.h"

namespace imageeditor {
namespace {

using testing::FakeLibrary;

// Keeps the writes in order, so a test can compare the values and their sequence. The writer holds
// a pointer to this object, which must therefore stay in place and outlive the Editor that was
// given it.
struct Written {
    std::vector<std::pair<std::string, std::string>> values;
    SettingWriter writer() {
        return [this](std::string_view n, std::string_view v) {
            values.emplace_back(n, v);
            return std::string();
        };
    }
};

TEST(EditorActions, CreateCallsCarryTheirRecordSizeOwnerAndPath) {
    FakeLibrary lib;
    Written w;
    Editor editor(lib, {"/srv/boot/", {}}, w.writer());
    int owner;
    editor.CreateImage(&owner, 2);
    editor.CreateMenu(&owner, 4);
    ASSERT_EQ(lib.calls.size(), 2u);
    EXPECT_EQ(lib.calls[0].function, "KSCreateImage");
    EXPECT_EQ(lib.calls[0].cbSize, sizeof(CreateImageRecord));
    EXPECT_EQ(lib.calls[0].kind, 2u);
    EXPECT_EQ(lib.calls[1].function, "KSCreateMulti");
    EXPECT_EQ(lib.calls[1].cbSize, sizeof(MultiRecord));
    EXPECT_EQ(lib.calls[1].kind, 4u);
    // The double copies the name buffer before it changes it, so fileName is what the editor
    // itself put there.
    for (const auto& call : lib.calls) {
        EXPECT_EQ(call.owner, &owner);
        EXPECT_EQ(call.fileName, "/srv/boot/");
    }
}

TEST(EditorActions, OnlyASuccessfulCreationMovesPath) {
    FakeLibrary lib;
    lib.createdFile = "/srv/boot/img/a.img";
    Written w;
    Editor editor(lib, {"/srv/boot/", {}}, w.writer());
    // The first two calls take these refusals; the third finds the queue empty and succeeds.
    // createdFile reaches the name buffer only on success, and its folder part becomes the new
    // path.
    lib.results = {-4, -5};
    editor.CreateImage(nullptr, 1);
    editor.CreateMenu(nullptr, 1);
    EXPECT_EQ(editor.settings().path, "/srv/boot/");
    EXPECT_TRUE(w.values.empty());
    EXPECT_EQ(editor.CreateImage(nullptr, 1), 0);
    EXPECT_EQ(editor.settings().path, "/srv/boot/img/");
    lib.createdFile = "/srv/menus/pxe.mnu";
    editor.CreateMenu(nullptr, 4);
    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(w.values, (V{{"Path", "/srv/boot/img/"}, {"Path", "/srv/menus/"}}));
}

TEST(EditorActions, ARefusedFileBringsTheChooserBack) {
    FakeLibrary lib;
    // One answer per pick: 1 and -6 both bring the chooser back, 0 ends the loop.
    lib.results = {1, -6, 0};
    Written w;
    Editor editor(lib, {"/srv/boot/", {}}, w.writer());
    std::vector<std::string> starts;
    std::deque<std::string> picks = {"/tmp/bad.img", "/tmp/bad.mnu", "/srv/new/good.img"};
    editor.EditExisting(nullptr, [&](const std::string& start) -> std::optional<std::string> {
        starts.push_back(start);
        // An editor that asked a fourth time would get a cancel here and end, and the count of
        // starts would show it.
        if (picks.empty()) return std::nullopt;
        std::string p = picks.front();
        picks.pop_front();
        return p;
    });
    EXPECT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], "/srv/boot/");
    ASSERT_EQ(lib.calls.size(), 3u);
    EXPECT_EQ(lib.calls[2].fileName, "/srv/new/good.img");
    EXPECT_EQ(lib.calls[2].cbSize, sizeof(ViewImageRecord));
    EXPECT_EQ(lib.calls[2].kind, 0u);  // help goes to the library's own help
    // Only the accepted file moves the path; /tmp/, the folder of the two refused picks, is
    // neither kept nor written.
    EXPECT_EQ(editor.settings().path, "/srv/new/");
    EXPECT_EQ(w.values.size(), 1u);

    // Cancel at once: nothing viewed, nothing written.
    lib.calls.clear();
    editor.EditExisting(nullptr, [](const std::string&) { return std::nullopt; });
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(w.values.size(), 1u);
}

TEST(EditorActions, AFileNameLongerThanTheBufferIsRefused) {
    FakeLibrary lib;
    Editor editor(lib, {"/x/", {}}, [](std::string_view, std::string_view) { return std::string(); });
    // Exactly kMaxFileName characters: the slash and kMaxFileName - 1 letters. One more is turned
    // down by the editor itself, so the library sees a single call.
    const std::string longest = "/" + std::string(kMaxFileName - 1, 'a');
    EXPECT_EQ(editor.ViewFile(nullptr, longest), 0);
    EXPECT_EQ(editor.ViewFile(nullptr, longest + "b"), KS_ERR_OPEN);
    ASSERT_EQ(lib.calls.size(), 1u);
    EXPECT_EQ(lib.calls[0].fileName, longest);
}

TEST(EditorActions, NetworksWriteAllFourValues) {
    FakeLibrary lib;
    Written w;
    Editor editor(lib, {"/srv/", {}}, w.writer());
    // The flags stand in the order TCP/IP, PXE, NetWare, but are written with NetWare first and
    // Path last.
    editor.SetNetworks({true, false, true});
    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(w.values, (V{{"NetWare", "Yes"}, {"TCP/IP", "Yes"}, {"PXE", "No"}, {"Path", "/srv/"}}));
}

TEST(EditorActions, NetworksThatCannotBeStoredStayAsTheyWere) {
    FakeLibrary lib;
    std::vector<std::string> tried;
    Editor editor(lib, {"/srv/", {true, false, true}}, [&](std::string_view n, std::string_view) {
        tried.emplace_back(n);
        return n == "TCP/IP" ? std::string("Error:\nno") : std::string();
    });
    // The error text comes back unchanged, and the flags in memory keep their old values although
    // all three were to flip.
    EXPECT_EQ(editor.SetNetworks({false, true, false}), "Error:\nno");
    EXPECT_EQ(tried, (std::vector<std::string>{"NetWare", "TCP/IP"}));  // the first failure ends it
    EXPECT_TRUE(editor.settings().networks.tcpip);
    EXPECT_FALSE(editor.settings().networks.pxe);
}

TEST(EditorRules, ChoosersStartInPathElseHomeNeverTheProgramsFolder) {
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {{"/srv/boot/", "/srv/boot/"}, {"", "/home/ann/"}, {"/usr/bin/", "/home/ann/"}};
    for (const auto& c : cases) EXPECT_EQ(StartFolder(c.stored, "/usr/bin/", "/home/ann/"), c.expected) << c.stored;
}

TEST(EditorSettings, FlagsAreOffOnlyForExactlyNo) {
    testing::TempHome home;
    EXPECT_EQ(LoadSettings().path, "");  // no key: the first run
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_CURRENT_USER, kSettingsKey, key), reg::ERROR_SUCCESS);
    key.SetString("Path", "/srv/boot/");
    key.SetString("TCP/IP", "No");
    // The comparison minds case, so this leaves PXE on.
    key.SetString("PXE", "no");
    key.SetDword("NetWare", 0);  // not text: its bytes are not "No"
    AppSettings s = LoadSettings();
    EXPECT_EQ(s.path, "/srv/boot/");
    EXPECT_EQ(s.networks, (Networks{false, true, true}));

    // Saving replaces the number under NetWare with text, so it now reads as No.
    SaveSettings({"/x/", {true, false, false}});
    EXPECT_EQ(ReadSetting("TCP/IP"), "Yes");
    EXPECT_EQ(ReadSetting("PXE"), "No");
    EXPECT_EQ(ReadSetting("NetWare"), "No");
    EXPECT_EQ(ReadSetting("Path"), "/x/");
    // The value name keeps its '/': it is not a key path.
    std::string text;
    reg::ExportKey(reg::HKEY_CURRENT_USER, kSettingsKey, text);
    EXPECT_NE(text.find("\"TCP/IP\"=\"Yes\""), std::string::npos) << text;
}

TEST(EditorSettings, AnEmptyPathMeansFirstRunWhateverTheFlags) {
    testing::TempHome home;
    // The key exists here, yet the empty Path makes the load pass over this stored No and report
    // PXE as on.
    WriteSetting("PXE", "No");
    WriteSetting("Path", "");
    AppSettings s = LoadSettings();
    EXPECT_EQ(s.path, "");
    EXPECT_TRUE(s.networks.pxe);
}

TEST(EditorLibrary, LoadsTheFourFunctionsOrSaysWhy) {
    KsLibrary lib;
    std::string error;
    EXPECT_FALSE(lib.Load("/nonexistent/libimagewright.so", error));
    EXPECT_FALSE(error.empty());
    // The same object is loaded after a failure, and below once more over a working library. Load
    // takes an unsuitable version too; turning it down is left to LibraryAccepted.
    ASSERT_TRUE(lib.Load(FAKE_KS_LIBRARY, error)) << error;
    EXPECT_EQ(lib.Version(), 0x01300002u);
    EXPECT_FALSE(LibraryAccepted(lib.Version()));
    ASSERT_TRUE(lib.Load(REAL_KS_LIBRARY, error)) << error;
    EXPECT_TRUE(LibraryAccepted(lib.Version()));
    ViewImageRecord wrong{};
    // One byte too many is enough for the real library to answer with its record size error, which
    // is why callers must set cbSize from the record type they were built with.
    wrong.cbSize = sizeof wrong + 1;
    EXPECT_EQ(lib.ViewImage(&wrong), KS_ERR_RECORD_SIZE);
}

}  // namespace
}  // namespace imageeditor
