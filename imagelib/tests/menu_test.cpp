// Menu boot files: the three types by content, the checksummed block, upgrade
// and conversion of older files, and the refusal of broken ones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "disk_fixtures.h"
#include "imagelib/menu.h"

namespace imagelib::test {
namespace {

using namespace menu_block;

// Writes and reads menu boot files through MenuContext, checking the raw bytes as well as the
// fields that come back. Record() makes the input for CreateMenu, while MenuFile() alters a
// template to give files that are older, damaged or overfull. Data goes from a record into the
// context's block, gets its checksum, and returns through ReadMenu or CopyToRecord. A MultiRecord
// keeps only a pointer to its file name, so the buffer passed to Record() must have 256 bytes and
// outlive the record.
MultiRecord Record(uint32_t type, const std::string& path, char* buffer) {
    MultiRecord r{};
    r.cbSize = sizeof r;
    r.menuType = type;
    std::snprintf(buffer, 256, "%s", path.c_str());
    r.fileName = buffer;
    r.waitSeconds = 12;
    r.entryCount = 3;
    r.defaultEntry = 1;
    std::strcpy(r.title, "Boot");
    std::strcpy(r.path, "images/");
    // Entry 1 has no description but the longest image name, which sets the menu's width; entry 2
    // has no image name.
    const char* descriptions[] = {"DOS client", "", "Hard drive"};
    const char* images[] = {"dos.img", "a-rather-long-image-name.img", ""};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(r.descriptions[i], descriptions[i]);
        std::strcpy(r.imageNames[i], images[i]);
    }
    return r;
}

struct TypeCase {
    uint32_t type;
    // The whole file's length, and where the menu block starts in it.
    size_t size, blockOffset;
    uint16_t version;
};
// googletest finds this by argument type and prints it in place of the raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << "type " << c.type; }

class MenuTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MenuTypeTest, CreatedReadBackAndRecognisedByContent) {
    const TypeCase& c = GetParam();
    TempDir dir;
    ScriptedUi ui;
    char name[256];
    // The extension says nothing: every type is saved as .mnu here.
    MultiRecord in = Record(c.type, dir / "menu.mnu", name);
    MenuContext create(&ui);
    ASSERT_EQ(create.CreateMenu(in), 0);
    std::vector<uint8_t> file = ReadFile(dir / "menu.mnu");
    ASSERT_EQ(file.size(), c.size);
    const uint8_t* block = file.data() + c.blockOffset;
    EXPECT_EQ(MenuBlockSum(block), 0);
    EXPECT_EQ(Get16(block + kVersion), c.version);
    EXPECT_EQ(Get16(block + kBuild), 1);
    // Width: the longest text is the second entry's image name (28), its description being empty.
    EXPECT_EQ(Get16(block + kWidth), 30);
    // In the file the title is centred by leading blanks: (30 - 4) / 2 = 13. They are gone again
    // when the record is read back below.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + kTitle)), std::string(13, ' ') + "Boot");
    EXPECT_EQ(0, std::memcmp(block + kColours, "\x07\x1E\x1F\x70", 4));

    MultiRecord out{};
    out.cbSize = sizeof out;
    out.fileName = name;
    // Slot 5 lies past the three entries, and ReadMenu must leave such slots as the caller had
    // them.
    std::strcpy(out.descriptions[5], "left alone");
    MenuContext read(&ui);
    ASSERT_EQ(read.ReadMenu(out), 0);
    EXPECT_EQ(out.menuType, c.type);
    EXPECT_STREQ(out.title, "Boot");
    EXPECT_STREQ(out.path, "images/");
    EXPECT_EQ(out.waitSeconds, 12u);
    EXPECT_EQ(out.entryCount, 3u);
    EXPECT_EQ(out.defaultEntry, 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(out.descriptions[i], in.descriptions[i]);
        EXPECT_STREQ(out.imageNames[i], in.imageNames[i]);
    }
    EXPECT_STREQ(out.descriptions[5], "left alone");
    EXPECT_TRUE(ui.messages.empty());
    struct stat st {};
    ASSERT_EQ(stat((dir / "menu.mnu").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // readable by the TFTP server, not private
}

INSTANTIATE_TEST_SUITE_P(Types, MenuTypeTest,
                         ::testing::Values(TypeCase{kMenuTcpip, 4496, 2006, 0x0120},
                                           TypeCase{kMenuNetWare, 4608, 1716, 0x0210},
                                           TypeCase{kMenuPxe, 4650, 2182, 0x0120}));

// A template-built file with its block changed and, unless asked not to, its checksum made good.
std::vector<uint8_t> MenuFile(uint32_t type, const std::function<void(uint8_t* file, uint8_t* block)>& change,
                              bool fixSum = true) {
    size_t size = 0;
    const uint8_t* t = MenuTemplate(type, &size);
    std::vector<uint8_t> file(t, t + size);
    // The header holds the block's offset as a 16-bit word, at byte 62 in a NetWare file and at
    // byte 8 in the other two types.
    size_t at = Get16(file.data() + (type == kMenuNetWare ? 62 : 8));
    uint8_t* block = file.data() + at;
    // Runs after the block was located, so a change to the offset word does not move where the
    // checksum is mended.
    change(file.data(), block);
    if (fixSum) {
        // With the checksum byte at 0, the negated sum makes the block add up to 0 modulo 256: a
        // sum of 0x30 gives 0xD0. The byte must be cleared first, or its old value would count.
        block[kChecksum] = 0;
        block[kChecksum] = uint8_t(-MenuBlockSum(block));
    }
    return file;
}

struct BrokenCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    int result;
    // A part of the text expected, in ScriptedUi's "title|text" form; it may turn up in a message
    // or in the upgrade question.
    const char* message;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class MenuBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(MenuBrokenTest, IsRefusedUntouched) {
    const BrokenCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> bytes = c.make();
    WriteFile(dir / "m.pxe", bytes);
    ScriptedUi ui;
    ui.answers.push_back(Answer::Cancel);  // to any upgrade question
    char name[256];
    // The record is wanted for its file name. Its TCP/IP type does not matter even for the PXE
    // cases, as the type is told from the file's content.
    MultiRecord r = Record(kMenuTcpip, dir / "m.pxe", name);
    MenuContext menu(&ui);
    EXPECT_EQ(menu.ReadMenu(r), c.result);
    EXPECT_EQ(ReadFile(dir / "m.pxe"), bytes);
    std::string shown;
    for (const std::string& m : ui.messages) shown += m + "\n";
    for (const std::string& m : ui.questions) shown += m + "\n";
    EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
}

// 8193 is one byte above the longest file taken, and ExactlyFullLengthIsRead covers 8192.
// BlockOutsideFile puts the block at 4000 of 4650 bytes, leaving 650, less than the sixteen
// 64-byte descriptions need. The two version cases keep a good checksum, so that it is the version
// that decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuBrokenTest,
    ::testing::Values(
        BrokenCase{"TooLong", [] { return std::vector<uint8_t>(8193, 0); }, -2,
                   "View Menu File|Error:\nIllegal file length."},
        BrokenCase{"Empty", [] { return std::vector<uint8_t>(); }, -6, "Error:\nIllegal menu file format."},
        BrokenCase{"NoMark", [] { return std::vector<uint8_t>(4496, 0x41); }, -6, "Illegal menu file format."},
        BrokenCase{"BadChecksum",
                   [] { return MenuFile(kMenuTcpip, [](uint8_t*, uint8_t* b) { b[kTitle] = 'X'; }, false); }, -19,
                   "Error:\nBad data checksum in menu file."},
        BrokenCase{"BlockOutsideFile",
                   [] { return MenuFile(kMenuPxe, [](uint8_t* f, uint8_t*) { Put16(f + 8, 4000); }, false); }, -6,
                   "Illegal menu file format."},
        BrokenCase{"CutShort",
                   [] {
                       std::vector<uint8_t> f = MenuFile(kMenuTcpip, [](uint8_t*, uint8_t*) {});
                       // The block starts at 2006, so only 994 of its bytes are left.
                       f.resize(3000);
                       return f;
                   },
                   -6, "Illegal menu file format."},
        BrokenCase{"NewerPxe", [] { return MenuFile(kMenuPxe, [](uint8_t*, uint8_t* b) { Put16(b, 0x0130); }); }, -6,
                   "Edit Menu File|This menu file is a newer version (v1.30) then is\nsupported by this version of "
                   "Imagewright."},
        BrokenCase{"OlderDeclined", [] { return MenuFile(kMenuTcpip, [](uint8_t*, uint8_t* b) { Put16(b, 0x0110); }); },
                   -6,
                   "Edit Menu File|This menu file is an older version (v1.10).\nIt will be updated to the current "
                   "version  (v1.20)."},
        BrokenCase{"OldMultiCutShort",
                   [] {
                       std::vector<uint8_t> f(600, 0);
                       std::memcpy(f.data() + 3, "Multi", 5);
                       Put16(f.data() + 41, 0x0140);
                       // The offset word at 62 puts the old block at 100, which leaves 500 bytes,
                       // while its image names only begin at 855.
                       Put16(f.data() + 62, 100);
                       return f;
                   },
                   -6, "Illegal menu file format."}),
    [](const ::testing::TestParamInfo<BrokenCase>& p) { return std::string(p.param.name); });

TEST(Menu, ExactlyFullLengthIsRead) {
    std::vector<uint8_t> f = MenuFile(kMenuTcpip, [](uint8_t*, uint8_t*) {});
    // Zeros after the template's 4496 bytes do not disturb the load.
    f.resize(8192, 0);
    ScriptedUi ui;
    MenuContext menu(&ui);
    EXPECT_EQ(menu.LoadMenuBytes(f.data(), f.size()), 0);
    EXPECT_EQ(menu.type(), kMenuTcpip);
}

TEST(Menu, OlderFileIsUpgradedKeepingItsContent) {
    TempDir dir;
    // MenuFile mends the checksum after these changes, so the file is a well-formed v1.10 menu and
    // reaches the upgrade question.
    std::vector<uint8_t> f = MenuFile(kMenuTcpip, [](uint8_t*, uint8_t* b) {
        Put16(b + kVersion, 0x0110);
        Put16(b + kBuild, 7);
        Put16(b + kCount, 1);
        Put16(b + kWait, 5);
        std::strcpy(reinterpret_cast<char*>(b + kTitle), "   Old");
        std::strcpy(reinterpret_cast<char*>(b + kDescriptions), "First");
        std::strcpy(reinterpret_cast<char*>(b + kImageNames), "first.img");
        b[kLocalBoot] = 2;
    });
    f.resize(5000, 0xCC);  // an older file, longer than today's template
    WriteFile(dir / "old.mnu", f);
    ScriptedUi ui;
    ui.answers.push_back(Answer::Ok);
    MenuContext menu(&ui);
    menu.SetPath(dir / "old.mnu");
    ASSERT_EQ(menu.OpenMenu(), 0);
    ASSERT_EQ(ui.questions.size(), 1u);
    ASSERT_EQ(menu.SaveMenu(), 0);
    menu.CloseFile();
    std::vector<uint8_t> saved = ReadFile(dir / "old.mnu");
    // The content moved into a current template: 4496 bytes instead of 5000, no 0xCC tail, and the
    // template's build 1 in place of 7.
    ASSERT_EQ(saved.size(), 4496u);
    const uint8_t* b = saved.data() + 2006;
    EXPECT_EQ(Get16(b + kVersion), 0x0120);
    EXPECT_EQ(Get16(b + kBuild), 1);
    EXPECT_EQ(Get16(b + kWait), 5);
    EXPECT_EQ(b[kLocalBoot], 2);
    EXPECT_EQ(MenuBlockSum(b), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + kImageNames), "first.img");
}

TEST(Menu, OldNetWareMultiIsConvertedWithoutAsking) {
    std::vector<uint8_t> f(2000, 0);
    f[0] = 0xEB;
    std::memcpy(f.data() + 3, "Multi1.4", 8);
    Put16(f.data() + 41, 0x0140);
    Put16(f.data() + 62, 512);
    // The old block has wait, count and default as words at 0, 2 and 4, the title at 6, sixteen
    // 49-byte descriptions from 71 and 13-byte image names from 71 + 16 * 49 = 855.
    uint8_t* old = f.data() + 512;
    Put16(old + 0, 9);
    Put16(old + 2, 2);
    Put16(old + 4, 1);
    std::strcpy(reinterpret_cast<char*>(old + 6), "Old menu");
    std::memset(old + 71, 'd', 48);  // 48 characters and no terminator within the slot
    std::strcpy(reinterpret_cast<char*>(old + 71 + 49), "Second");
    std::memset(old + 855, 'n', 13);  // no terminator at all
    std::strcpy(reinterpret_cast<char*>(old + 855 + 13), "B.SYS");
    ScriptedUi ui;
    MenuContext menu(&ui);
    ASSERT_EQ(menu.LoadMenuBytes(f.data(), f.size()), 0);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(menu.type(), kMenuNetWare);
    EXPECT_EQ(menu.length(), 4608u);
    MultiRecord r{};
    menu.CopyToRecord(r);
    EXPECT_EQ(r.waitSeconds, 9u);
    EXPECT_EQ(r.entryCount, 2u);
    EXPECT_EQ(r.defaultEntry, 1u);
    EXPECT_STREQ(r.title, "Old menu");
    EXPECT_STREQ(r.path, "");
    EXPECT_EQ(std::string(r.descriptions[0]), std::string(48, 'd'));
    EXPECT_STREQ(r.descriptions[1], "Second");
    // All 13 bytes of the slot are 'n' and "B.SYS" follows at once. One place goes to the
    // terminator, so 12 characters come back and the next name is not run into.
    EXPECT_EQ(std::string(r.imageNames[0]), std::string(12, 'n'));
    EXPECT_STREQ(r.imageNames[1], "B.SYS");
    EXPECT_EQ(Get16(menu.block() + kVersion), 0x0210);
}

TEST(Menu, CountsAndTextsStayInsideTheirArrays) {
    // A file that claims 200 entries gives 16.
    std::vector<uint8_t> f = MenuFile(kMenuPxe, [](uint8_t*, uint8_t* b) {
        Put16(b + kCount, 200);
        std::memset(b + kTitle, 'T', 64);  // no terminator
    });
    MenuContext menu;
    ASSERT_EQ(menu.LoadMenuBytes(f.data(), f.size()), 0);
    MultiRecord r{};
    menu.CopyToRecord(r);
    EXPECT_EQ(r.entryCount, 16u);
    EXPECT_EQ(std::strlen(r.title), 63u);

    // A record that claims 40 entries and fills every text writes 16 of 63 characters.
    TempDir dir;
    char name[256];
    MultiRecord in = Record(kMenuTcpip, dir / "big.mnu", name);
    in.entryCount = 40;
    // sizeof fills each array to its last byte, so no text in the record has a terminator.
    std::memset(in.title, 'A', sizeof in.title);
    std::memset(in.descriptions, 'D', sizeof in.descriptions);
    std::memset(in.imageNames, 'I', sizeof in.imageNames);
    MenuContext create;
    ASSERT_EQ(create.CreateMenu(in), 0);
    std::vector<uint8_t> file = ReadFile(dir / "big.mnu");
    const uint8_t* b = file.data() + 2006;
    EXPECT_EQ(Get16(b + kCount), 16);
    // Longest text plus 2, as 28 gave 30 before. Centring would ask for (65 - 63) / 2 = 1 blank,
    // which a full title slot cannot take.
    EXPECT_EQ(Get16(b + kWidth), 65);
    EXPECT_EQ(b[kTitle + 63], 0);  // a 63-character title gets no blanks
    EXPECT_EQ(b[kDescriptions + 15 * 64 + 63], 0);
    EXPECT_EQ(MenuBlockSum(b), 0);
}

TEST(Menu, TitleIsCentredInTheFileOnly) {
    std::vector<uint8_t> f = MenuFile(kMenuTcpip, [](uint8_t*, uint8_t*) {});
    MenuContext menu;
    ASSERT_EQ(menu.LoadMenuBytes(f.data(), f.size()), 0);
    MultiRecord r{};
    r.entryCount = 1;
    std::strcpy(r.title, "Menu");
    std::strcpy(r.descriptions[0], std::string(18, 'x').c_str());
    menu.FillMenu(r);
    // FinishBlock comes after FillMenu; the copy made of the buffer then has a checksum that
    // LoadMenuBytes accepts.
    menu.FinishBlock();
    // Width 20: (20 - 4) / 2 = 8 blanks.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(menu.block() + kTitle)), "        Menu");
    std::vector<uint8_t> saved(menu.buffer(), menu.buffer() + menu.length());
    MenuContext again;
    ASSERT_EQ(again.LoadMenuBytes(saved.data(), saved.size()), 0);
    MultiRecord back{};
    again.CopyToRecord(back);
    EXPECT_STREQ(back.title, "Menu");
}

TEST(Menu, CreateRefusesOtherTypesAndNeedsTheSheetWithoutEntries) {
    TempDir dir;
    char name[256];
    MultiRecord r = Record(3, dir / "x.mnu", name);
    MenuContext a;
    EXPECT_EQ(a.CreateMenu(r), -18);
    r.menuType = kMenuTcpip;
    // With no entries and a context built without a ui, CreateMenu gives -4 and must leave no file
    // behind.
    r.entryCount = 0;
    MenuContext b;
    EXPECT_EQ(b.CreateMenu(r), -4);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.mnu"));
    r.entryCount = 1;
    // r.fileName still points at `name`, so rewriting the buffer changes the record's path.
    std::snprintf(name, sizeof name, "%s", (dir / "no/such/folder/x.mnu").c_str());
    MenuContext c;
    EXPECT_EQ(c.CreateMenu(r), -3);
}

TEST(Menu, MissingAndSpecialFilesAreNotOpened) {
    TempDir dir;
    ScriptedUi ui;
    MenuContext menu(&ui);
    menu.SetPath(dir / "none.mnu");
    EXPECT_EQ(menu.OpenMenu(), -5);
    EXPECT_EQ(ui.messages.back(), "Error|Image file not found:\n\"" + (dir / "none.mnu") + "\"");
    // Opening a FIFO for reading normally waits for a writer, so it has to be recognised as no
    // regular file or the test would hang.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    menu.SetPath(dir / "fifo");
    EXPECT_EQ(menu.OpenMenu(), -5);
    EXPECT_EQ(ui.messages.back(), "Error|Unable to open image file.\n" + (dir / "fifo"));
}

}  // namespace
}  // namespace imagelib::test
