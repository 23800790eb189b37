/*
 * Builds FAT diskettes and images for the tests with mkfs.fat and mtools, and turns what those
 * tools print into lists that can be compared. File contents pass through a temporary host file
 * into the diskette, and listings come back through ToolLines, which runs a tool and splits its
 * output. Building steps throw when a tool fails, while listing steps return whatever was printed.
 * Drive letters are redirected by pointing OVALGATE_ROOT at a temporary folder for the lifetime of
 * a DriveSettings, so SetDrive has to be called while one is alive.
 */
#include "disk_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

#include "imagelib/diskette.h"
#include "platform/reg.h"

namespace imagelib::test {

// Records the question as "caption|text" and replies with the next queued button index. With an
// empty queue it picks the last label, so a test need only queue the replies that differ from
// that.
int ButtonUi::AskWithButtons(std::string_view caption, std::string_view text, Icon,
                             const std::vector<std::string>& labels) {
    buttonQuestions.push_back(std::string(caption) + "|" + std::string(text));
    if (buttons.empty()) return int(labels.size()) - 1;
    int b = buttons.front();
    buttons.pop_front();
    return b;
}

// Remembers whether the variable was set at all, since an unset variable and an empty one must be
// restored differently.
DriveSettings::DriveSettings() {
    if (const char* r = std::getenv("OVALGATE_ROOT")) {
        hadRoot_ = true;
        oldRoot_ = r;
    }
    setenv("OVALGATE_ROOT", dir_.path().c_str(), 1);
}

DriveSettings::~DriveSettings() {
    if (hadRoot_)
        setenv("OVALGATE_ROOT", oldRoot_.c_str(), 1);
    else
        unsetenv("OVALGATE_ROOT");
}

// The final check reads the path back through the library's own lookup, proving the setting is
// seen where drives are resolved. A failed ASSERT leaves just this function; the calling test goes
// on.
void DriveSettings::SetDrive(uint32_t drive, const std::string& path) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kImagewrightKey, key), reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(drive == 0 ? "Diskette A" : "Diskette B", path), reg::ERROR_SUCCESS);
    ASSERT_EQ(DriveDevicePath(drive), path);
}

// A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". The exit status is dropped unless the caller passes a pointer for it.
std::vector<std::string> ToolLines(const std::vector<std::string>& argv, int* status) {
    RunResult r = RunTool(argv);
    if (status) *status = r.status;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        lines.push_back(r.output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Throws with the tool's output, so a broken fixture ends the test at once instead of showing up
// later as a puzzling mismatch.
static void Must(const std::vector<std::string>& argv) {
    RunResult r = RunTool(argv);
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.output);
}

void MakeDiskette(const std::string& path, unsigned kb, const std::vector<DisketteFile>& files,
                  const std::string& label) {
    // mkfs.fat -C refuses a file that already exists, and tests rebuild a diskette under the same
    // path.
    std::remove(path.c_str());
    std::vector<std::string> mkfs = {"mkfs.fat", "-C"};
    // Two heads and 18 sectors a track for sizes that are no diskette's.
    if (kb != 720 && kb != 1440 && kb != 2880) mkfs.insert(mkfs.end(), {"-g", "2/18"});
    if (!label.empty()) mkfs.insert(mkfs.end(), {"-n", label});
    mkfs.insert(mkfs.end(), {path, std::to_string(kb)});
    Must(mkfs);
    // Parents are made before children, each once: "DIR1/SUB/DEEP.TXT" makes DIR1 and then
    // DIR1/SUB, and later files in DIR1 make nothing. A repeated mmd would meet an existing
    // folder.
    std::set<std::string> made;
    std::string host = path + ".part";
    for (const DisketteFile& f : files) {
        for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
            std::string folder = f.path.substr(0, slash);
            if (made.insert(folder).second) Must({"mmd", "-i", path, "::" + folder});
        }
        WriteFile(host, f.data);
        Must({"mcopy", "-i", path, host, "::" + f.path});
        if (!f.attributes.empty()) {
            std::vector<std::string> argv = {"mattrib", "-i", path};
            // mattrib expects each flag as its own argument, so "+s +h" is split at the space into
            // two.
            size_t start = 0;
            while (start < f.attributes.size()) {
                size_t end = f.attributes.find(' ', start);
                if (end == std::string::npos) end = f.attributes.size();
                argv.push_back(f.attributes.substr(start, end - start));
                start = end + 1;
            }
            argv.push_back("::" + f.path);
            Must(argv);
        }
    }
    std::remove(host.c_str());
}

std::vector<DisketteFile> BootDisketteFiles() {
    std::vector<DisketteFile> files = {
        {"IO.SYS", Pattern(3000, 1), "+s +h +r"},
        {"MSDOS.SYS", Pattern(100, 2), "+s +h"},
        {"COMMAND.COM", Pattern(20000, 3), ""},
        {"CONFIG.SYS", {}, ""},
        {"EMPTY.DAT", {}, ""},
        {"Long File Name.txt", Pattern(700, 4), ""},
        {"BIG.BIN", Pattern(300000, 5), ""},
        {"DIR1/SUB/DEEP.TXT", Pattern(1500, 6), ""},
    };
    std::string config = "DEVICE=A:\\HIMEM.SYS /testmem:off\r\nFILES=30\r\n";
    // Index 3 is the CONFIG.SYS entry left empty above. The switch is present, so a TCP/IP
    // creation raises no question about it.
    files[3].data.assign(config.begin(), config.end());
    // Together with ".", ".." and SUB these make 23 entries of 32 bytes, 736 bytes, so DIR1 needs
    // a second 512-byte cluster and the folder chain is exercised too.
    for (int i = 0; i < 20; ++i) files.push_back({"DIR1/F" + std::to_string(i) + ".TXT", Pattern(100 + i * 37, 10 + i), ""});
    return files;
}

std::string VolumeLabel(const std::string& image, uint64_t offset) {
    static const std::string lead = " Volume label is ";
    for (std::string line : ToolLines({"mlabel", "-s", "-i", MtoolsImage(image, offset), "::"})) {
        if (line.rfind(lead, 0) != 0) continue;
        // Trailing blanks are stripped so that the result compares with the bare label; a volume
        // without a label yields an empty string.
        line = line.substr(lead.size());
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    return {};
}

uint64_t BytesFree(const std::string& image, uint64_t offset) {
    for (const std::string& line : ToolLines({"mdir", "-i", MtoolsImage(image, offset), "::"})) {
        size_t at = line.find("bytes free");
        if (at == std::string::npos) continue;
        // mdir groups the digits with blanks, so they are gathered one by one: "1 452 544 bytes
        // free" becomes 1452544.
        std::string digits;
        for (size_t i = 0; i < at; ++i)
            if (line[i] >= '0' && line[i] <= '9') digits += line[i];
        return std::stoull(digits);
    }
    return 0;
}

std::vector<std::string> AttributeListing(const std::string& image, uint64_t offset) {
    std::vector<std::string> out;
    for (const std::string& line : ToolLines({"mattrib", "-/", "-i", MtoolsImage(image, offset), "::"}))
        if (line.find("::/") != std::string::npos) out.push_back(line);
    return out;
}

std::vector<std::string> FileListing(const std::string& image, uint64_t offset) {
    std::vector<std::string> out;
    std::string folder;
    // Each entry is prefixed with its folder, taken from the latest heading, so equal names in
    // different folders stay apart. Cutting at column 40 leaves out the long name, which lets a
    // diskette and its image compare equal.
    for (const std::string& line : ToolLines({"mdir", "-/", "-a", "-i", MtoolsImage(image, offset), "::"})) {
        if (line.rfind("Directory for ", 0) == 0) folder = line.substr(14);
        // "NAME     EXT    size yyyy-mm-dd  hh:mm  [long name]": the first 40
        // columns hold the short name, size, date and time.
        if (line.size() < 40 || line[0] == ' ' || line.find("<DIR>") != std::string::npos) continue;
        out.push_back(folder + " " + line.substr(0, 40));
    }
    return out;
}


void MakeTcpipImage(const std::string& image, const std::string& scratchDir, uint32_t options) {
    std::string raw = scratchDir + "/tcpip-volume.raw";
    MakeVolume(raw, VolumeKind::Floppy144);
    // This copy is taken before the header is written, because the header goes to the start of the
    // same file and would overwrite the volume's first sectors.
    std::vector<uint8_t> volume = ReadFile(raw);
    WriteFile(image, volume);
    ImageContext ctx;
    if (ctx.OpenImage(image) != 0) throw std::runtime_error("volume does not open: " + image);
    ctx.setImageOptions(options);
    if (!ctx.WriteCodeHeader()) throw std::runtime_error("no code header: " + image);
    // The file is closed before it is read again; then just its first kHeaderSize bytes are kept
    // and the untouched volume is put behind them.
    ctx.CloseImage();
    std::vector<uint8_t> data = ReadFile(image);
    data.resize(kHeaderSize);
    data.insert(data.end(), volume.begin(), volume.end());
    WriteFile(image, data);
}

}  // namespace imagelib::test
