// Boot image headers: templates, identification of every format, upgrades,
// option and system switches. fsck.fat and mtools check that the volume
// behind the header survives each change.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "fixtures.h"
#include "imagelib/image.h"

namespace imagelib::test {
namespace {

// Reads a little-endian word, as the headers and boot sectors store them. The caller makes sure
// that at + 1 lies inside the data.
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }
void PutLe16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = uint8_t(v);
    d[at + 1] = uint8_t(v >> 8);
}
std::string Text(const std::vector<uint8_t>& d, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(d.data() + at), n);
}
// Without n, the slice runs to the end, and a larger n is cut to what is left. The start must not
// lie past the end, since the subtraction is unsigned and would wrap.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& d, size_t at, size_t n = std::string::npos) {
    n = std::min(n, d.size() - at);
    return std::vector<uint8_t>(d.begin() + long(at), d.begin() + long(at + n));
}

// Each test puts a header of its choice before the same volume, opens the file through ctx, and
// then judges the result from the bytes on disk and with outside tools. The order of the members
// matters: image is built from dir, and ctx is given the address of ui.
struct FormatFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir / "boot.img";
    std::vector<uint8_t> volume;  // a 1.44 MB volume with two files, made by real tools
    ScriptedUi ui;
    ImageContext ctx{&ui};

    void SetUp() override {
        MakeVolume(dir / "v.raw", VolumeKind::Floppy144);
        WriteFile(dir / "A.TXT", Pattern(3000, 1));
        ASSERT_EQ(RunTool({"mcopy", "-i", dir / "v.raw", dir / "A.TXT", "::/"}).status, 0);
        // Read only after mcopy has run, so the bytes kept for later comparisons include A.TXT.
        volume = ReadFile(dir / "v.raw");
    }
    // header + volume into the image file.
    void WriteImage(const std::vector<uint8_t>& header) {
        std::vector<uint8_t> data = header;
        data.insert(data.end(), volume.begin(), volume.end());
        WriteFile(image, data);
    }
    std::vector<uint8_t> CodeHeader() { return {CodeHeaderTemplate(), CodeHeaderTemplate() + kHeaderSize}; }
    // Builds a loader that matches the volume. Bytes 11 to 27 are the volume's disk parameters,
    // and they end just before the signature at 28. Byte 41 holds the pre-OS setting: 0, 1 or 3.
    std::vector<uint8_t> Loader(uint8_t preOS) {
        std::vector<uint8_t> h(ImageLoaderTemplate(), ImageLoaderTemplate() + kHeaderSize);
        std::memcpy(h.data() + 11, volume.data() + 11, 17);
        h[41] = preOS;
        return h;
    }
    // Checks a volume at an offset in three ways: the boot signature in its first sector, the
    // structure through fsck.fat, and the content of A.TXT through mtype. A volume shifted by even
    // one sector fails here.
    void ExpectVolumeAt(uint64_t offset) {
        std::vector<uint8_t> data = ReadFile(image);
        ASSERT_GE(data.size(), offset + 512);
        EXPECT_EQ(Le16(data, offset + 510), 0xAA55);
        int status = -1;
        std::string out = FsckVolume(image, offset, &status);
        EXPECT_EQ(status, 0) << out;
        RunResult r = RunTool({"mtype", "-i", MtoolsImage(image, offset), "::/A.TXT"});
        EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.end()), Pattern(3000, 1));
    }
};

TEST(Templates, CodeHeaderFields) {
    std::vector<uint8_t> h(CodeHeaderTemplate(), CodeHeaderTemplate() + kHeaderSize);
    EXPECT_EQ(h[0], 0xEB);
    EXPECT_EQ(h[1], 0x23);
    EXPECT_EQ(Text(h, 2, 5), "KSAPI");
    EXPECT_EQ(h[7], 0x00);  // the version's low byte ends the signature
    // The word 0x0500 is stored as 00 05. Its zero byte at 7 therefore also ends the
    // five-character signature that starts at 2.
    EXPECT_EQ(Le16(h, 7), 0x0500);
    EXPECT_EQ(h[9], 1);
    EXPECT_EQ(Le16(h, 10), 4096);
    EXPECT_EQ(Le16(h, 12), 1440);
    EXPECT_EQ(Text(h, 14, 16), "ExTxTCP/IP image");
    EXPECT_EQ(h[30], 0);
    EXPECT_EQ(h[31], 1);
    EXPECT_EQ(h[32], 0);
    EXPECT_EQ(Le16(h, 33), 18);
    EXPECT_EQ(Le16(h, 35), 512);
    // The header's first sector must not end in the boot signature that marks a volume's first
    // sector.
    EXPECT_NE(Le16(h, 510), 0xAA55);
    // The jump lands on code that ends in INT 18h, followed by its message.
    size_t target = 2 + h[1];
    EXPECT_EQ(target, 37u);
    std::string code = Text(h, target, 120);
    EXPECT_NE(code.find("\xCD\x18"), std::string::npos);
    EXPECT_NE(code.find("Boot code is not included"), std::string::npos);

    std::vector<uint8_t> l(ImageLoaderTemplate(), ImageLoaderTemplate() + kHeaderSize);
    EXPECT_EQ(Text(l, 0, 3), "\xEB\x6B\x90");
    EXPECT_EQ(Text(l, 3, 8), "Halvoran");
    EXPECT_EQ(Text(l, 28, 8), "KSLOADER");
    EXPECT_EQ(l[36], 0);
    EXPECT_EQ(Le16(l, 37), 0x0400);
    EXPECT_EQ(Le16(l, 39), 4096);
    EXPECT_EQ(l[41], 0);
    // The same sum for the loader: its jump distance 0x6B leads to byte 109.
    EXPECT_NE(Text(l, 2 + 0x6B, 120).find("\xCD\x18"), std::string::npos);
}

// The stub is real 16-bit code: ndisasm reads it as the intended instructions.
TEST(Templates, StubDisassembles) {
    TempDir dir;
    // Takes the 29 bytes from the jump target on and stops there, because the disassembler would
    // read message text as instructions.
    std::vector<uint8_t> stub(CodeHeaderTemplate() + 37, CodeHeaderTemplate() + 37 + 29);
    WriteFile(dir / "stub.bin", stub);
    RunResult r = RunTool({"ndisasm", "-b", "16", dir / "stub.bin"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* insn : {"push cs", "pop ds", "lodsb", "int 0x10", "int 0x18", "hlt"})
        EXPECT_NE(r.output.find(insn), std::string::npos) << insn << "\n" << r.output;
}

// Headers written from each combination of options.
TEST_F(FormatFixture, WriteCodeHeaderFromOptions) {
    // The rules behind the table: the pre-OS byte is 1, or 3 with the banner off, and stays 0 when
    // the banner option stands alone. Write protection is the reverse of the writable option. The
    // keep byte is 1 for UNDI and 3 with the base code as well, and a keep byte other than 0 goes
    // with the KSAPI signature.
    struct Case {
        uint32_t options;
        const char* signature;
        uint8_t preOS, writeProtected, keep;
    } cases[] = {
        {0, "TCPIP", 0, 1, 0},
        {kOptPreOS, "TCPIP", 1, 1, 0},
        {kOptPreOS | kOptNoBanner, "TCPIP", 3, 1, 0},
        {kOptNoBanner, "TCPIP", 0, 1, 0},
        {kOptWritable, "TCPIP", 0, 0, 0},
        {kOptKeepUndi, "KSAPI", 0, 1, 1},
        {kOptKeepUndi | kOptKeepBaseCode, "KSAPI", 0, 1, 3},
        {kOptPreOS | kOptNoBanner | kOptWritable | kOptKeepUndi | kOptKeepBaseCode, "KSAPI", 3, 0, 3},
    };
    for (const Case& c : cases) {
        WriteFile(image, volume);
        ASSERT_EQ(ctx.OpenImage(image), kOk);
        // The options go into the context first, because WriteCodeHeader builds the header from
        // what is set there.
        ctx.setImageOptions(c.options);
        ASSERT_TRUE(ctx.WriteCodeHeader());
        ctx.CloseImage();
        std::vector<uint8_t> h = ReadFile(image);
        EXPECT_EQ(Text(h, 2, 5), c.signature) << c.options;
        EXPECT_EQ(h[30], c.preOS) << c.options;
        EXPECT_EQ(h[31], c.writeProtected) << c.options;
        EXPECT_EQ(h[32], c.keep) << c.options;
        EXPECT_EQ(Le16(h, 10), 4096);
        EXPECT_EQ(Le16(h, 12), 1440);  // untouched without a track copy
        // Read back, the options come out as they went in (0x40 only counts with 0x20).
        std::vector<uint8_t> withVolume = Slice(h, 0, kHeaderSize);
        // The header just written goes in front of a fresh copy of the volume, so that the file
        // can be opened as a complete TCP/IP image.
        WriteImage(withVolume);
        ASSERT_EQ(ctx.OpenImage(image), kOk);
        // With pre-OS set nothing is masked out. Without it the banner bit is dropped, so 0x40
        // alone is expected back as 0, while 0x60 comes back as 0x60.
        uint32_t expected = c.options & ~uint32_t(c.options & kOptPreOS ? 0 : kOptNoBanner);
        EXPECT_EQ(ctx.system(), kSystemTcpip);
        EXPECT_EQ(ctx.imageOptions(), expected);
        ctx.CloseImage();
    }
}

TEST_F(FormatFixture, TrackCopyHeaderCarriesTheWholeVolume) {
    std::vector<uint8_t> small = volume;
    MakeVolume(dir / "720.raw", VolumeKind::Floppy720);
    WriteFile(image, ReadFile(dir / "720.raw"));
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    ctx.setImageOptions(kOptTrackCopy);
    ASSERT_TRUE(ctx.WriteCodeHeader());
    std::vector<uint8_t> h = ReadFile(image);
    // The template says 18 sectors per track and 1440 KB. Values of 9 and 720 show that both were
    // taken from the volume that is open.
    EXPECT_EQ(Le16(h, 33), 9);
    // 713 clusters of 1 KB end exactly at 720 KB.
    EXPECT_EQ(Le16(h, 12), 720);
}

struct IdentifyCase {
    const char* what;
    uint32_t system, options, offset;
};

TEST_F(FormatFixture, IdentifiesEachFormat) {
    // Bare volume.
    WriteFile(image, volume);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    // A volume without a header counts as NetWare with no options, offset 0 and header version 0.
    EXPECT_EQ(ctx.system(), kSystemNetWare);
    EXPECT_EQ(ctx.imageOptions(), 0u);
    EXPECT_EQ(ctx.diskImageOffset(), 0u);
    EXPECT_EQ(ctx.GetHeaderVersion(), 0u);
    ctx.CloseImage();

    // Loaders with each pre-OS byte.
    for (auto [preOS, options] : {std::pair<uint8_t, uint32_t>{0, 0x80}, {1, 0xA0}, {3, 0xE0}}) {
        // The loader itself is option 0x80, and the pre-OS byte adds the rest: 1 adds 0x20, giving
        // 0xA0, and 3 adds 0x20 and 0x40, giving 0xE0.
        WriteImage(Loader(preOS));
        ASSERT_EQ(ctx.OpenImage(image), kOk);
        EXPECT_EQ(ctx.system(), kSystemNetWare);
        EXPECT_EQ(ctx.imageOptions(), options);
        EXPECT_EQ(ctx.diskImageOffset(), 4096u);
        EXPECT_EQ(ctx.GetHeaderVersion(), 0x0400u);
        ctx.CloseImage();
    }

    // Current code header: no question.
    WriteImage(CodeHeader());
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    EXPECT_EQ(ctx.system(), kSystemTcpip);
    EXPECT_EQ(ctx.diskImageOffset(), 4096u);
    // A code header reports its version 0x0500 with 0x10000 added. A loader's version comes
    // without it, so the two kinds cannot be mixed up by number.
    EXPECT_EQ(ctx.GetHeaderVersion(), 0x10500u);
    // Finding the file with its right size shows that the directory was read from behind the
    // header.
    EXPECT_EQ(ctx.FindEntry("A.TXT")->size, 3000u);
    ctx.CloseImage();
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(ui.messages.empty());
}

// Each file must be turned down with exactly one message and no question, leave the context
// closed, and keep its bytes. The last point matters because opening an older format may rewrite
// the file.
TEST_F(FormatFixture, RefusesWhatItCannotUse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* message;
    };
    std::vector<uint8_t> newer = CodeHeader();
    // One above the current 0x0500, the smallest step that has to count as newer. The loader below
    // gets 0x0401 for the same reason.
    PutLe16(newer, 7, 0x0501);
    newer.insert(newer.end(), volume.begin(), volume.end());
    std::vector<uint8_t> newerLoader = Loader(0);
    PutLe16(newerLoader, 37, 0x0401);
    newerLoader.insert(newerLoader.end(), volume.begin(), volume.end());
    std::vector<uint8_t> noSignature = volume;
    noSignature[510] = 0;
    // The header points to a volume at 4096, which is exactly where this file ends.
    std::vector<uint8_t> headerOnly = CodeHeader();
    std::vector<uint8_t> badOffset = CodeHeader();
    PutLe16(badOffset, 10, 100);
    badOffset.insert(badOffset.end(), volume.begin(), volume.end());
    const char* invalid = "Edit Image|Error:\nInvalid image file format.";
    const char* newerText = "Edit Image|This image file is a newer format then this version of Imagewright supports.";
    Case cases[] = {
        {"newer code header", newer, newerText},
        {"newer loader", newerLoader, newerText},
        {"no boot signature", noSignature, invalid},
        {"header without volume", headerOnly, invalid},
        {"volume offset inside the first sector", badOffset, invalid},
        {"empty file", {}, invalid},
        {"text", std::vector<uint8_t>(5000, 'x'), invalid},
    };
    for (const Case& c : cases) {
        WriteFile(image, c.file);
        // Messages pile up in the scripted user, so they are cleared to let each case expect just
        // one.
        ui.messages.clear();
        EXPECT_EQ(ctx.OpenImage(image), kNotUsable) << c.what;
        EXPECT_FALSE(ctx.IsOpen()) << c.what;
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        EXPECT_EQ(ui.messages[0], c.message) << c.what;
        EXPECT_EQ(ReadFile(image), c.file) << c.what;
    }
    EXPECT_TRUE(ui.questions.empty());
}

TEST_F(FormatFixture, UpgradesAnOlderCodeHeaderAfterOk) {
    std::vector<uint8_t> old = CodeHeader();
    PutLe16(old, 7, 0x0400);
    std::memcpy(old.data() + 2, "TCPIP", 5);
    // Pre-OS without a banner, writable, and UNDI kept: three settings that differ from the
    // template's 0, 1 and 0. If the upgrade only copied the template, the checks further down
    // would fail.
    old[30] = 3;
    old[31] = 0;
    old[32] = 1;
    WriteImage(old);
    std::vector<uint8_t> before = ReadFile(image);

    // Cancel comes first, on the untouched file. The same context then opens it again with Ok, so
    // a refused upgrade must not get in the way of a later one.
    ui.answers = {Answer::Cancel};
    EXPECT_EQ(ctx.OpenImage(image), kNotUsable);
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_NE(ui.questions[0].find("older code header"), std::string::npos);
    EXPECT_EQ(ReadFile(image), before);

    ui.answers = {Answer::Ok};
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    std::vector<uint8_t> h = ReadFile(image);
    EXPECT_EQ(Le16(h, 7), 0x0500);
    EXPECT_EQ(Text(h, 2, 5), "KSAPI");  // the template's until the options change
    EXPECT_EQ(h[30], 3);
    EXPECT_EQ(h[31], 0);
    EXPECT_EQ(h[32], 1);
    // The options are read from the carried-over bytes: 3 gives pre-OS and no banner, 0 gives
    // writable, 1 gives UNDI.
    EXPECT_EQ(ctx.imageOptions(), kOptPreOS | kOptNoBanner | kOptWritable | kOptKeepUndi);
    ExpectVolumeAt(4096);
}

// These headers are 2048 bytes long, half the current size, so accepting the upgrade also moves
// the volume from 2048 to 4096. KSAPI appears here too because the signature alone does not tell
// an old header from a current one: this one has version 0.
TEST_F(FormatFixture, UpgradesAnOldTcpipHeaderAfterYes) {
    for (const char* signature : {"BootP", "KSAPI"}) {
        std::vector<uint8_t> old(2048, 0);
        std::memcpy(old.data() + 2, signature, 5);
        PutLe16(old, 10, 2048);
        WriteImage(old);
        std::vector<uint8_t> before = ReadFile(image);

        ui.answers = {Answer::No};
        EXPECT_EQ(ctx.OpenImage(image), kNotUsable) << signature;
        EXPECT_EQ(ReadFile(image), before);

        ui.answers = {Answer::Yes};
        ASSERT_EQ(ctx.OpenImage(image), kOk) << signature;
        EXPECT_EQ(ctx.system(), kSystemTcpip);
        std::vector<uint8_t> h = ReadFile(image);
        EXPECT_EQ(Text(h, 2, 5), "TCPIP");
        // The old header has 0 here. The new one is write protected, so this byte was not carried
        // over.
        EXPECT_EQ(h[31], 1);
        EXPECT_EQ(Slice(h, 4096), volume);
        ctx.CloseImage();
    }
    // An old header whose offset leaves the file or misses a volume is refused
    // without a question and without a change.
    for (uint16_t offset : {uint16_t(0), uint16_t(100), uint16_t(1024), uint16_t(0xF000)}) {
        // 0 and 100 lie inside the first sector and 1024 inside the zeroed header. 0xF000 is
        // 61440, which is 59392 bytes into the volume, where no boot sector starts.
        std::vector<uint8_t> old(2048, 0);
        std::memcpy(old.data() + 2, "BootP", 5);
        PutLe16(old, 10, offset);
        WriteImage(old);
        std::vector<uint8_t> before = ReadFile(image);
        // The first loop left its questions behind, and an empty list is what shows that nothing
        // was asked.
        ui.questions.clear();
        EXPECT_EQ(ctx.OpenImage(image), kNotUsable) << offset;
        EXPECT_TRUE(ui.questions.empty()) << offset;
        EXPECT_EQ(ReadFile(image), before) << offset;
    }
}

// The loader keeps its version at 37 and its volume offset at 39, unlike the code header's 7 and
// 10. Version 0x0300 with a volume at 2048 has to become 0x0400 with the volume at 4096.
TEST_F(FormatFixture, UpgradesAnOldLoader) {
    std::vector<uint8_t> old(2048, 0);
    std::memcpy(old.data() + 28, "KSLOADER", 8);
    PutLe16(old, 37, 0x0300);
    PutLe16(old, 39, 2048);
    std::memcpy(old.data() + 11, volume.data() + 11, 17);
    WriteImage(old);
    std::vector<uint8_t> before = ReadFile(image);
    ui.answers = {Answer::No};
    EXPECT_EQ(ctx.OpenImage(image), kNotUsable);
    EXPECT_EQ(ReadFile(image), before);
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_NE(ui.questions[0].find("Imagewright.  Do you"), std::string::npos);

    // The queue is empty by now, so the scripted user's default, the positive answer, accepts the
    // upgrade.
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    EXPECT_EQ(ctx.system(), kSystemNetWare);
    EXPECT_EQ(ctx.imageOptions(), kOptNetWareLoader);
    EXPECT_EQ(ctx.GetHeaderVersion(), 0x0400u);
    std::vector<uint8_t> h = ReadFile(image);
    // The new loader must again carry the volume's own disk parameters, not the template's.
    EXPECT_EQ(Slice(h, 11, 17), Slice(volume, 11, 17));
    ExpectVolumeAt(4096);
}

TEST_F(FormatFixture, SwitchesSystems) {
    // NetWare with loader -> TCP/IP: the header is replaced in place.
    WriteImage(Loader(1));
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    ASSERT_EQ(ctx.SetImageSystem(kSystemTcpip), 0);
    EXPECT_EQ(ctx.system(), kSystemTcpip);
    EXPECT_EQ(std::filesystem::file_size(image), 4096 + volume.size());
    // The text field starts at 14, and its first four characters are skipped here.
    EXPECT_EQ(Text(ReadFile(image), 18, 12), "TCP/IP image");
    ExpectVolumeAt(4096);

    // TCP/IP -> NetWare: a bare volume at 0.
    ASSERT_EQ(ctx.SetImageSystem(kSystemNetWare), 0);
    EXPECT_EQ(ctx.system(), kSystemNetWare);
    EXPECT_EQ(ctx.imageOptions(), 0u);
    // Comparing the whole file also shows that nothing is left over behind the volume after it
    // moved down by 4096 bytes.
    EXPECT_EQ(ReadFile(image), volume);

    // Bare -> TCP/IP inserts a header; the volume moves to 4096.
    ASSERT_EQ(ctx.SetImageSystem(kSystemTcpip), 0);
    EXPECT_EQ(ctx.diskImageOffset(), 4096u);
    ExpectVolumeAt(4096);
    EXPECT_EQ(ctx.SetImageSystem(kSystemTcpip), 0);  // no change
}

// A move replaces the file that the image path names: through a link, with
// the file's permissions, and never a file put there since the image was opened.
TEST_F(FormatFixture, MoveReplacesTheFileTheImageIs) {
    namespace fs = std::filesystem;
    WriteFile(dir / "real.img", volume);
    fs::permissions(dir / "real.img", fs::perms(0640));
    // The link's target is a relative name, found in the folder that holds the link.
    fs::create_symlink("real.img", image);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    ASSERT_EQ(ctx.SetImageSystem(kSystemTcpip), 0);
    // Renaming a new file onto the link's own path would have put a plain file in its place. The
    // link must survive and real.img must hold the new content.
    EXPECT_TRUE(fs::is_symlink(image));
    EXPECT_EQ(fs::status(dir / "real.img").permissions(), fs::perms(0640));
    EXPECT_EQ(Slice(ReadFile(dir / "real.img"), 4096), volume);
    ExpectVolumeAt(4096);

    std::vector<uint8_t> other = Pattern(5000, 9);
    WriteFile(dir / "other", other);
    // The rename puts a different file under the name while ctx still has the image open. The next
    // change must notice this, return 1 and leave the newcomer's bytes alone.
    fs::rename(dir / "other", dir / "real.img");
    EXPECT_EQ(ctx.SetImageSystem(kSystemNetWare), 1);
    EXPECT_NE(ui.messages.back().find("moved or replaced by another program"), std::string::npos);
    EXPECT_EQ(ReadFile(image), other);
    // The four entries are v.raw, A.TXT, real.img and the link boot.img. A temporary file left by
    // either change would make five.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);  // no stray file
}

TEST_F(FormatFixture, SwitchesNetWareOptions) {
    WriteFile(image, volume);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    // Pre-OS on a bare volume inserts a loader.
    ASSERT_EQ(ctx.SetImageOptions(kOptPreOS | kOptNoBanner), 0);
    EXPECT_EQ(ctx.imageOptions(), 0xE0u);
    std::vector<uint8_t> h = ReadFile(image);
    EXPECT_EQ(Text(h, 28, 8), "KSLOADER");
    EXPECT_EQ(h[41], 3);
    EXPECT_EQ(Slice(h, 11, 17), Slice(volume, 11, 17));
    ExpectVolumeAt(4096);
    // Presence unchanged: only pre-OS changes.
    ASSERT_EQ(ctx.SetImageOptions(kOptNetWareLoader), 0);
    EXPECT_EQ(ctx.imageOptions(), 0x80u);
    EXPECT_EQ(ReadFile(image)[41], 0);
    // Loader off: the file loses its first 4096 bytes.
    ASSERT_EQ(ctx.SetImageOptions(0), 0);
    EXPECT_EQ(ReadFile(image), volume);
}

// The cases run one after another on the same open image, so each also has to clear what the one
// before it set, down to the last, which returns to no options at all.
TEST_F(FormatFixture, SwitchesTcpipOptionsAndKeepsTheLoadSize) {
    WriteImage(CodeHeader());
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    struct Case {
        uint32_t options;
        const char* signature;
        uint8_t preOS, writeProtected, keep;
    } cases[] = {
        {kOptKeepUndi, "KSAPI", 0, 1, 1},
        {kOptKeepUndi | kOptKeepBaseCode | kOptWritable, "KSAPI", 0, 0, 3},
        {kOptPreOS, "TCPIP", 1, 1, 0},
        {kOptPreOS | kOptNoBanner | kOptWritable, "TCPIP", 3, 0, 0},
        {0, "TCPIP", 0, 1, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ctx.SetImageOptions(c.options), 0);
        EXPECT_EQ(ctx.imageOptions(), c.options);
        std::vector<uint8_t> h = ReadFile(image);
        EXPECT_EQ(Text(h, 2, 5), c.signature) << c.options;
        EXPECT_EQ(h[30], c.preOS) << c.options;
        EXPECT_EQ(h[31], c.writeProtected) << c.options;
        EXPECT_EQ(h[32], c.keep) << c.options;
        EXPECT_EQ(Le16(h, 33), 18);
        // A 1.44 MB volume: 1440 KB when writable; up to A.TXT's last cluster otherwise.
        uint32_t expected = (c.options & kOptWritable) ? 1440 : ((7 - 2) * 512 + 224 * 32 + 2 * 9 * 512 + 1024) / 1024 + 1;
        // Worked out for A.TXT in clusters 2 to 7: 5 * 512 + 7168 for the root directory + 9216
        // for the two FATs + 1024 for the boot sector and the last cluster makes 19968 bytes. That
        // is 19.5 KB, so 20 is expected.
        EXPECT_EQ(Le16(h, 12), expected) << c.options;
    }
    ExpectVolumeAt(4096);
}

// Bytes that a process has handed to write calls so far; 0 once it is gone.
uint64_t BytesWritten(pid_t pid) {
    // The wchar count grows with each write call, whether or not the data has reached the disk, so
    // it can serve as a progress mark from outside the process.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// Changes that move the volume inside the file, run in a child process that
// is killed once it has written a given share of what the whole change
// writes: every time the image is the old file or the new one, never a
// volume half-way between.
TEST_F(FormatFixture, MoveKilledAnywhereLeavesTheOldOrTheNewImage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> start;
        uint64_t startOffset, endOffset;
        int (*change)(ImageContext&);
    };
    std::vector<uint8_t> tcpip = CodeHeader();
    tcpip.insert(tcpip.end(), volume.begin(), volume.end());
    const Case cases[] = {
        {"HeaderRemoved", tcpip, 4096, 0, [](ImageContext& c) { return c.SetImageSystem(kSystemNetWare); }},
        {"HeaderInserted", volume, 0, 4096, [](ImageContext& c) { return c.SetImageSystem(kSystemTcpip); }},
        {"LoaderInserted", volume, 0, 4096, [](ImageContext& c) { return c.SetImageOptions(kOptPreOS); }},
    };
    // Runs the change on a fresh copy of the start image in a child, killed
    // once it has written killAt bytes (never: to its end). Gives what the
    // child wrote in all when it ran to its end, else 0.
    auto runChild = [&](const Case& c, std::optional<uint64_t> killAt) -> uint64_t {
        // An earlier run may have left the changed image behind, so each run starts by putting the
        // old one back.
        WriteFile(image, c.start);
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 0;
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            ImageContext child;
            bool ok = child.OpenImage(image) == kOk && c.change(child) == kOk;
            // The child reads its own count, as the parent may no longer get it once the child has
            // ended. The number is taken before the pipe write, which therefore does not add to
            // it.
            uint64_t written = ok ? BytesWritten(getpid()) : 0;
            // _exit ends the child here, so it never returns into the test runner and does not
            // flush output buffers copied from the parent.
            _exit(write(pipeFds[1], &written, sizeof written) == sizeof written ? 0 : 1);
        }
        // With the parent's write end closed, the read below gets end of file, not an endless
        // wait, when the child was killed before it reported.
        close(pipeFds[1]);
        int status = 0;
        // WNOHANG gives 0 while the child still runs, so this loop watches the count until the
        // child ends or reaches the kill point. After a kill, the blocking waitpid collects the
        // child before the image is looked at.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (killAt && BytesWritten(pid) >= *killAt) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::yield();
        }
        uint64_t written = 0;
        if (read(pipeFds[0], &written, sizeof written) != sizeof written) written = 0;
        close(pipeFds[0]);
        return written;
    };
    constexpr uint64_t kKills = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t total = runChild(c, std::nullopt);
        // A child that failed reports 0 and stops the test here. The lower bound also confirms
        // that the count includes the volume being written, so the kill points really spread over
        // the copying.
        ASSERT_GT(total, c.start.size() / 2);
        std::vector<uint8_t> changed = ReadFile(image);
        ASSERT_NE(changed, c.start);
        ExpectVolumeAt(c.endOffset);
        // The check looks at the image path, so the starting file is put there to prove that it is
        // a sound volume as well.
        WriteFile(image, c.start);
        ExpectVolumeAt(c.startOffset);

        int old = 0, fresh = 0;
        for (uint64_t i = 0; i <= kKills; ++i) {  // the last kill falls in the rename or after it
            // Multiplying first spreads the kill points evenly. With a total of 2400000 they are
            // 100000 bytes apart, from 0 up to the full total at i = 24, which makes 25 runs.
            runChild(c, total * i / kKills);
            std::vector<uint8_t> after = ReadFile(image);
            if (after == c.start)
                ++old;
            else if (after == changed)
                ++fresh;
            else
                ADD_FAILURE() << "killed after " << i << "/" << kKills << " of the writes: neither image";
        }
        // Where the rename falls among the kills depends on the kernel's timing.
        std::cout << c.name << ": " << old << " kills left the old image, " << fresh << " the new\n";
    }
}

// Larger clusters: the load size covers the whole last used cluster.
TEST(LoadSize, CoversTheLastClusterOfLargeClusterVolumes) {
    TempDir dir;
    std::string image = dir / "boot.img";
    MakeVolume(dir / "v.raw", VolumeKind::Extended8MB);
    std::vector<uint8_t> data(CodeHeaderTemplate(), CodeHeaderTemplate() + kHeaderSize);
    std::vector<uint8_t> v = ReadFile(dir / "v.raw");
    data.insert(data.end(), v.begin(), v.end());
    WriteFile(image, data);
    ScriptedUi ui;
    ImageContext ctx(&ui);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    std::vector<uint8_t> file = Pattern(4096 * 3, 1);
    // The volume is empty and its clusters are 4096 bytes, so three clusters' worth of data takes
    // the first three, which are numbered from 2.
    ASSERT_EQ(ctx.CreateFile("F.BIN", file.data(), file.size(), 0, 0, 0), kOk);  // clusters 2..4
    // The load size in the header is looked at only after the flush, which writes the image's
    // state to the file.
    ASSERT_TRUE(ctx.FlushImage());
    std::vector<uint8_t> h = ReadFile(image);
    uint64_t endOfLastCluster = ctx.dataStart() + 3ull * 4096;
    EXPECT_GE(uint64_t(Le16(h, 12)) * 1024, endOfLastCluster);
    // The load size is in whole KB, so it may pass the end of the cluster a little. Less than 2 KB
    // is allowed, while counting one 4 KB cluster too many would fail.
    EXPECT_LT(uint64_t(Le16(h, 12)) * 1024, endOfLastCluster + 2048);
    // Writable: the whole volume.
    ASSERT_EQ(ctx.SetImageOptions(kOptWritable), 0);
    EXPECT_GE(uint64_t(Le16(ReadFile(image), 12)) * 1024, ctx.dataStart() + uint64_t(ctx.clusterLimit()) * 4096);
}

}  // namespace
}  // namespace imagelib::test

namespace imagelib::test {
namespace {

// A volume that mcopy filled to the last cluster (which this engine never
// hands out itself): every byte reads back, and the load size reaches it.
TEST(LoadSize, ReachesClustersThatOtherToolsFilled) {
    for (VolumeKind kind : {VolumeKind::Floppy144, VolumeKind::Extended8MB}) {
        TempDir dir;
        MakeVolume(dir / "v.raw", kind);
        ScriptedUi ui;
        ImageContext probe(&ui);
        ASSERT_EQ(probe.OpenImage(dir / "v.raw"), kOk);
        // The size of the whole data area, taken from the engine's own figures so that it fits
        // both kinds of volume. The probe is closed before mcopy changes the file.
        uint64_t room = uint64_t(probe.clusterLimit()) * probe.clusterBytes();
        probe.CloseImage();
        std::vector<uint8_t> content = Pattern(size_t(room), 3);
        WriteFile(dir / "FULL.BIN", content);
        RunResult r = RunTool({"mcopy", "-i", dir / "v.raw", dir / "FULL.BIN", "::/"});
        ASSERT_EQ(r.status, 0) << r.output;

        std::vector<uint8_t> data(CodeHeaderTemplate(), CodeHeaderTemplate() + kHeaderSize);
        std::vector<uint8_t> v = ReadFile(dir / "v.raw");
        data.insert(data.end(), v.begin(), v.end());
        std::string image = dir / "boot.img";
        WriteFile(image, data);
        ImageContext ctx(&ui);
        ASSERT_EQ(ctx.OpenImage(image), kOk);
        // Cluster numbers start at 2, so the last of clusterLimit clusters is clusterLimit + 1.
        EXPECT_EQ(ctx.HighestUsedCluster(), ctx.clusterLimit() + 1);
        std::optional<DirEntry> e = ctx.FindEntry("FULL.BIN");
        ASSERT_TRUE(e);
        ASSERT_EQ(ctx.ExtractEntryToFolder(*e, dir.path() + "/"), kOk);
        EXPECT_EQ(ReadFile(dir / "FULL.BIN"), content);
        ASSERT_TRUE(ctx.FlushImage());
        uint32_t kb = uint32_t(ReadFile(image)[12] | (ReadFile(image)[13] << 8));
        EXPECT_GE(uint64_t(kb) * 1024, ctx.dataStart() + room);
        // Rounding up to whole KB may add one, but the load size must not go further past the
        // volume.
        EXPECT_LE(kb, ctx.capacityKB() + 1);
        int status = -1;
        // The comma makes fsck.fat run and fill in status before status is compared. Written as
        // two arguments, the order would not be fixed.
        EXPECT_EQ((FsckVolume(image, kHeaderSize, &status), status), 0);
    }
}

}  // namespace
}  // namespace imagelib::test
