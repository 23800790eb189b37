// Menu boot files: creating them from a template, reading and verifying
// them, upgrading older ones and converting the old NetWare multi format.
#include "imagelib/menu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"

namespace imagelib {
namespace {

using namespace menu_block;

// Builds, loads, upgrades and saves boot programs that carry a data block with a menu's title,
// colours, wait time and entries. A MenuContext holds one image in buffer_, described by length_,
// blockOffset_ and type_, so Start or a load has to come before block() is used. Creation runs
// from Start through FillMenu or the Create sheet to FinishBlock and WriteNewFile. Reading runs
// through OpenMenu and LoadMenuBytes, where CheckMenuVersion may rebuild the image, and on to the
// record or the View sheet. A finished block sums to zero modulo 256, so FinishBlock must follow
// the last edit.
constexpr char kViewMenu[] = "View Menu File";
constexpr char kEditMenu[] = "Edit Menu File";
constexpr uint8_t kDefaultColours[4] = {0x07, 0x1E, 0x1F, 0x70};
constexpr uint16_t kOldMultiVersion = 0x0140;
// The old block adds up from its fields: 6 bytes of numbers, a title of 65, sixteen descriptions
// of 49 (784) and sixteen image names of 13 (208), together 1063.
constexpr size_t kOldBlockSize = 1063;
constexpr size_t kMultiVersionAt = 41;

// The menu boot programs, assembled from boot/netboot.asm: header, code and
// texts of each type, with a zero-filled data block.
constexpr uint8_t kTcpipProgram[] = {
#include "boot/menu_tcpip.inc"
};
constexpr uint8_t kNetWareProgram[] = {
#include "boot/menu_netware.inc"
};
constexpr uint8_t kPxeProgram[] = {
#include "boot/menu_pxe.inc"
};
// Build copies t.size - codeAt bytes out of these arrays, so a program assembled to another length
// needs its size changed there too, or the copy would run past the array or drop its end.
static_assert(sizeof kTcpipProgram == 4496 && sizeof kNetWareProgram == 4608 && sizeof kPxeProgram == 4650);

struct Template {
    size_t size;
    size_t blockOffset;
    uint16_t version;
    std::array<uint8_t, kMenuBufferSize> bytes{};
};

void PutText(uint8_t* at, const char* text, size_t withNul) { std::memcpy(at, text, withNul); }

// Writes the header by hand, takes the rest from the assembled program, then fills in the block's
// defaults. The second header byte is a short jump counted from offset 2 and has to agree with
// codeAt: 0x26 + 2 is 0x28, 0x3E + 2 is 0x40 and 0x23 + 2 is 0x25.
Template Build(uint32_t type) {
    Template t{};
    uint8_t* b = t.bytes.data();
    size_t codeAt = 0;
    if (type == kMenuTcpip) {
        t = {4496, 2006, 0x0120, {}};
        b = t.bytes.data();
        b[0] = 0xEB, b[1] = 0x26;
        PutText(b + 2, "KSAPI", 6);
        Put16(b + 8, 2006);
        PutText(b + 10, "TCP/IP Menu Boot File v1.20\r\n", 30);
        codeAt = 0x28;
    } else if (type == kMenuNetWare) {
        t = {4608, 1716, 0x0210, {}};
        b = t.bytes.data();
        b[0] = 0xEB, b[1] = 0x3E, b[2] = 0x90;
        std::memcpy(b + 3, "Multi2.1", 8);
        Put16(b + bpb::kBytesPerSector, 512);
        b[bpb::kSectorsPerCluster] = 1;
        b[bpb::kMedia] = 0xFF;
        Put16(b + bpb::kSectorsPerTrack, 10);
        Put16(b + bpb::kHeads, 1);
        b[38] = 0x29;  // extended boot signature
        Put16(b + kMultiVersionAt, 0x0210);
        std::memcpy(b + 43, "Halvoran MultiBoot ", 19);
        Put16(b + 62, 1716);
        codeAt = 0x40;
    } else {
        t = {4650, 2182, 0x0120, {}};
        b = t.bytes.data();
        b[0] = 0xEB, b[1] = 0x23;
        std::memcpy(b + 2, "NLXPXE", 6);
        Put16(b + 8, 2182);
        PutText(b + 10, "PXE Menu Boot File v1.20\r\n", 27);
        codeAt = 0x25;
    }
    const uint8_t* program = type == kMenuTcpip ? kTcpipProgram : type == kMenuNetWare ? kNetWareProgram : kPxeProgram;
    std::memcpy(b + codeAt, program + codeAt, t.size - codeAt);
    uint8_t* block = b + t.blockOffset;
    Put16(block + kVersion, t.version);
    Put16(block + kBuild, 1);
    Put16(block + kWait, 30);
    std::memcpy(block + kColours, kDefaultColours, 4);
    // The checksum byte is still zero here, so the negated sum brings the block to zero modulo
    // 256: a sum of 0x5A stores 0xA6, and 0x5A + 0xA6 is 0x100.
    block[kChecksum] = uint8_t(-MenuBlockSum(block));
    return t;
}

const Template* TemplateOf(uint32_t type) {
    static const Template tcpip = Build(kMenuTcpip), netware = Build(kMenuNetWare), pxe = Build(kMenuPxe);
    switch (type) {
        case kMenuTcpip: return &tcpip;
        case kMenuNetWare: return &netware;
        case kMenuPxe: return &pxe;
        default: return nullptr;
    }
}

// A text field of a file or a record: at most size - 1 characters, whatever
// terminator it lacks.
size_t TextLength(const char* text, size_t size) { return strnlen(text, size - 1); }

// Cuts the text to toSize - 1 characters and clears the whole field, so no earlier bytes stay
// behind the terminator. As the clearing comes first, from and to must not overlap.
void CopyText(char* to, size_t toSize, const char* from, size_t fromSize) {
    size_t n = std::min(TextLength(from, fromSize), toSize - 1);
    std::memset(to, 0, toSize);
    std::memcpy(to, from, n);
}

char* Field(uint8_t* block, size_t at) { return reinterpret_cast<char*>(block + at); }
const char* Field(const uint8_t* block, size_t at) { return reinterpret_cast<const char*>(block + at); }

// A count read from a file may be any 16-bit number; the limit keeps loops over the entries inside
// the block's arrays.
uint16_t Count(const uint8_t* block) { return uint16_t(std::min<size_t>(Get16(block + kCount), kMenuEntries)); }

mode_t UsualMode() {
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

const uint8_t* MenuTemplate(uint32_t type, size_t* size) {
    const Template* t = TemplateOf(type);
    if (!t) return nullptr;
    if (size) *size = t->size;
    return t->bytes.data();
}

uint8_t MenuBlockSum(const uint8_t* block) {
    unsigned sum = 0;
    for (size_t i = 0; i < kMenuBlockSize; ++i) sum += block[i];
    return uint8_t(sum);
}

MenuContext::MenuContext(UserInterface* ui, MenuSheets* sheets) : ui_(ui), sheets_(sheets), buffer_(new uint8_t[kMenuBufferSize]()) {}

MenuContext::~MenuContext() {
    CloseFile();
    delete[] buffer_;
}

void MenuContext::CloseFile() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void MenuContext::Show(const char* caption, const std::string& text) {
    if (ui_) ui_->ShowMessage(caption, text, Icon::Error);
}

void MenuContext::SetPath(const std::string& path) {
    path_ = path;
    size_t cut = path.find_last_of('/');
    folder_ = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Replaces the whole image, so whatever is worth keeping has to be copied out of buffer_
// beforehand, as UpgradeMenu and ConvertOldMulti do. The type must be one that TemplateOf knows,
// because the pointer is used untested.
void MenuContext::Start(uint32_t type) {
    const Template* t = TemplateOf(type);
    std::memset(buffer_, 0, kMenuBufferSize);
    std::memcpy(buffer_, t->bytes.data(), t->size);
    length_ = t->size;
    blockOffset_ = t->blockOffset;
    type_ = type;
}

// Gives -18 for an unknown type, kCancelled when the sheet is missing or declined, and -3 without
// a path or when writing fails. A given fileName must have room for 256 bytes, as the path is
// copied back into it.
int MenuContext::CreateMenu(MultiRecord& record) {
    SetPath(record.fileName ? std::string(record.fileName, strnlen(record.fileName, 255)) : std::string());
    if (!TemplateOf(record.menuType)) return -18;
    Start(record.menuType);
    std::memset(Field(block(), kTitle), 0, kMenuText);
    std::strcpy(Field(block(), kTitle), "Select an item");
    std::memcpy(block() + kColours, kDefaultColours, 4);
    // Without entries the user builds the menu in the Create sheet; without
    // the dialogs such a record counts as cancelled.
    if (record.entryCount == 0) {
        if (!sheets_ || !sheets_->CreateSheet(*this, record.hwndOwner)) return kCancelled;
    } else {
        FillMenu(record);
    }
    FinishBlock();
    if (path_.empty() || !WriteNewFile()) return -3;
    if (record.fileName) {
        size_t n = std::min<size_t>(path_.size(), 255);
        std::memcpy(record.fileName, path_.data(), n);
        record.fileName[n] = 0;
    }
    return kOk;
}

// A boot client may fetch the file at any moment: it is written to a
// temporary file beside it and renamed into place, with the old file's
// permissions (or the usual ones) rather than the temporary file's private mode.
bool MenuContext::WriteNewFile() {
    std::string temp = (folder_.empty() ? std::string("./") : folder_) + "tmpXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    struct stat old {};
    mode_t mode = stat(path_.c_str(), &old) == 0 ? (old.st_mode & 07777) : UsualMode();
    bool ok = true;
    for (size_t done = 0; ok && done < length_;) {
        ssize_t n = write(fd, buffer_ + done, length_ - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // The data is forced to disk before the rename, so that after a crash the name does not lead
    // to a file whose content was never written.
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

int MenuContext::ReadMenu(MultiRecord& record) {
    SetPath(record.fileName ? std::string(record.fileName, strnlen(record.fileName, 255)) : std::string());
    int result = OpenMenu();
    if (result != kOk) return result;
    CloseFile();
    CopyToRecord(record);
    return kOk;
}

// The file stays open while the sheet is shown, since SaveMenu writes through the same descriptor.
// An upgrade made while loading reaches the disk only if the sheet returns true.
int MenuContext::ViewMenu(const std::string& path) {
    SetPath(path);
    int result = OpenMenu();
    if (result != kOk) return result;
    if (sheets_ && sheets_->ViewSheet(*this)) SaveMenu();
    CloseFile();
    return kOk;
}

// On success fd_ stays open and the caller has to close it; on failure it is closed here. The file
// is opened for writing too, so one the user may not write is refused even for reading.
int MenuContext::OpenMenu() {
    struct stat st {};
    if (path_.empty() || stat(path_.c_str(), &st) != 0) {
        Show("Error", "Image file not found:\n\"" + path_ + "\"");
        return kOpenFailed;
    }
    // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // The tests are made again on the descriptor, as the path may have come to mean another file
    // since the stat above.
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        CloseFile();
        Show("Error", "Unable to open image file.\n" + path_);
        return kOpenFailed;
    }
    if (uint64_t(st.st_size) > kMenuBufferSize) {
        Show(kViewMenu, "Error:\nIllegal file length.");
        CloseFile();
        return -2;
    }
    uint8_t data[kMenuBufferSize];
    size_t got = 0;
    while (got < size_t(st.st_size)) {
        ssize_t n = pread(fd_, data + got, size_t(st.st_size) - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    int result = LoadMenuBytes(data, got);
    if (result != kOk) CloseFile();
    return result;
}

// Recognises the type by its mark, settles the version and then tests the checksum. Too many bytes
// give -2, an unknown format or refused version -6 and a bad checksum -19; after -6 or -19 the
// former image is already gone.
int MenuContext::LoadMenuBytes(const uint8_t* data, size_t size) {
    if (size > kMenuBufferSize) {
        Show(kViewMenu, "Error:\nIllegal file length.");
        return -2;
    }
    // Clearing first makes the marks of a short file compare with zeros and not with remains of
    // the image loaded before.
    std::memset(buffer_, 0, kMenuBufferSize);
    std::memcpy(buffer_, data, size);
    length_ = size;
    type_ = 0;
    // The marks are tested in this order, a later match replacing an earlier
    // one. The buffer is 8192 bytes, so the tests never read outside it.
    if (Matches(buffer_ + 3, "Multi")) type_ = kMenuNetWare, blockOffset_ = Get16(buffer_ + 62);
    if (Matches(buffer_ + 10, "TCP/IP Menu")) type_ = kMenuTcpip, blockOffset_ = Get16(buffer_ + 8);
    if (Matches(buffer_ + 2, "NLXPXE")) type_ = kMenuPxe, blockOffset_ = Get16(buffer_ + 8);
    if (type_ == 0) {
        Show(kViewMenu, "Error:\nIllegal menu file format.");
        return -6;
    }
    // This has to run before the checksum, because it proves that the block lies inside the file
    // or puts a new one in its place.
    if (!CheckMenuVersion()) return -6;
    if (MenuBlockSum(block()) != 0) {
        Show(kViewMenu, "Error:\nBad data checksum in menu file.");
        return -19;
    }
    char* title = Field(block(), kTitle);
    size_t blanks = 0;
    while (blanks < kMenuText && title[blanks] == ' ') ++blanks;
    // FinishBlock centres the title with leading blanks; taking them off here keeps them from
    // adding up with each save. A field of nothing but blanks moves no bytes and is cleared whole.
    // The stored checksum may not fit again until FinishBlock renews it.
    std::memmove(title, title + blanks, kMenuText - blanks);
    std::memset(title + kMenuText - blanks, 0, blanks);
    return kOk;
}

bool MenuContext::CheckMenuVersion() {
    if (type_ == kMenuNetWare) {
        int converted = ConvertOldMulti();
        if (converted == 1) return true;
        if (converted < 0) {
            Show(kViewMenu, "Error:\nIllegal menu file format.");
            return false;
        }
    }
    // The block must lie wholly inside what the file holds.
    if (blockOffset_ + kMenuBlockSize > length_) {
        Show(kViewMenu, "Error:\nIllegal menu file format.");
        return false;
    }
    uint16_t current = TemplateOf(type_)->version;
    uint16_t version = Get16(block() + kVersion);
    char text[200];
    if (version < current) {
        std::snprintf(text, sizeof text,
                      "This menu file is an older version (v%X.%02X).\nIt will be updated to the current version  "
                      "(v%X.%02X).",
                      version >> 8, version & 0xFF, current >> 8, current & 0xFF);
        // Without a user interface nobody can agree to the change, so an older file is refused.
        Answer answer = ui_ ? ui_->Ask(kEditMenu, text, Icon::Error, Buttons::OkCancel) : Answer::Cancel;
        if (answer != Answer::Ok) return false;
        UpgradeMenu();
        return true;
    }
    if (version > current) {
        std::snprintf(text, sizeof text,
                      "This menu file is a newer version (v%X.%02X) then is\nsupported by this version of Imagewright.",
                      version >> 8, version & 0xFF);
        Show(kEditMenu, text);
        return false;
    }
    return true;
}

// Keeps the user's block and replaces everything around it with the current program. This relies
// on both versions laying out the block alike; only version, build and checksum are renewed.
void MenuContext::UpgradeMenu() {
    uint8_t saved[kMenuBlockSize];
    std::memcpy(saved, block(), kMenuBlockSize);
    Start(type_);
    Put16(saved + kVersion, Get16(block() + kVersion));
    Put16(saved + kBuild, Get16(block() + kBuild));
    saved[kChecksum] = 0;
    saved[kChecksum] = uint8_t(-MenuBlockSum(saved));
    std::memcpy(block(), saved, kMenuBlockSize);
}

// Returns 0 when the image is not in the old format, -1 when its block would run past the end and
// 1 after rebuilding the image. The old block starts with wait, count and default, 16 bits each;
// the title follows at 6, the descriptions at 71 and the image names at 71 + 16 * 49 = 855.
int MenuContext::ConvertOldMulti() {
    if (Get16(buffer_ + kMultiVersionAt) != kOldMultiVersion) return 0;
    size_t oldAt = Get16(buffer_ + 62);
    if (oldAt + kOldBlockSize > length_) return -1;
    uint8_t old[kOldBlockSize];
    std::memcpy(old, buffer_ + oldAt, kOldBlockSize);
    Start(kMenuNetWare);
    uint8_t* b = block();
    uint16_t count = uint16_t(std::min<size_t>(Get16(old + 2), kMenuEntries));
    Put16(b + kWait, Get16(old + 0));
    Put16(b + kCount, count);
    Put16(b + kDefault, Get16(old + 4));
    std::memcpy(b + kColours, kDefaultColours, 4);
    CopyText(Field(b, kTitle), kMenuText, reinterpret_cast<const char*>(old + 6), 65);
    for (size_t i = 0; i < count; ++i) {
        CopyText(Field(b, kDescriptions + i * kMenuText), kMenuText, reinterpret_cast<const char*>(old + 71 + i * 49),
                 49);
        CopyText(Field(b, kImageNames + i * kMenuText), kMenuText, reinterpret_cast<const char*>(old + 855 + i * 13),
                 13);
    }
    b[kChecksum] = 0;
    b[kChecksum] = uint8_t(-MenuBlockSum(b));
    return 1;
}

void MenuContext::FillMenu(const MultiRecord& record) {
    uint8_t* b = block();
    CopyText(Field(b, kTitle), kMenuText, record.title, sizeof record.title);
    CopyText(Field(b, kPath), kMenuText, record.path, sizeof record.path);
    uint16_t count = uint16_t(std::min<uint32_t>(record.entryCount & 0xFFFF, kMenuEntries));
    Put16(b + kWait, uint16_t(record.waitSeconds));
    Put16(b + kCount, count);
    Put16(b + kDefault, uint16_t(record.defaultEntry));
    for (size_t i = 0; i < count; ++i) {
        CopyText(Field(b, kDescriptions + i * kMenuText), kMenuText, record.descriptions[i], kMenuText);
        CopyText(Field(b, kImageNames + i * kMenuText), kMenuText, record.imageNames[i], kMenuText);
    }
}

void MenuContext::CopyToRecord(MultiRecord& record) const {
    const uint8_t* b = block();
    const char* title = Field(b, kTitle);
    while (*title == ' ' && title < Field(b, kTitle) + kMenuText - 1) ++title;
    // The skip above stops at the field's last byte, so at least one byte is left and the size - 1
    // in TextLength cannot wrap around.
    CopyText(record.title, sizeof record.title, title, size_t(Field(b, kTitle) + kMenuText - title));
    CopyText(record.path, sizeof record.path, Field(b, kPath), kMenuText);
    record.menuType = type_;
    record.waitSeconds = Get16(b + kWait);
    record.entryCount = Count(b);
    record.defaultEntry = Get16(b + kDefault);
    for (size_t i = 0; i < record.entryCount; ++i) {
        CopyText(record.descriptions[i], kMenuText, Field(b, kDescriptions + i * kMenuText), kMenuText);
        CopyText(record.imageNames[i], kMenuText, Field(b, kImageNames + i * kMenuText), kMenuText);
    }
}

// Sets the width from the longest text, centres the title and renews the checksum. The title
// should come without leading blanks, which would count as text. "Select an item" (14) above a
// longest entry of 20 gives width 22 and (22 - 14) / 2 = 4 blanks.
void MenuContext::FinishBlock() {
    uint8_t* b = block();
    char* title = Field(b, kTitle);
    title[kMenuText - 1] = 0;
    size_t titleLength = std::strlen(title);
    size_t n = titleLength;
    for (size_t i = 0; i < Count(b); ++i) {
        size_t len = TextLength(Field(b, kDescriptions + i * kMenuText), kMenuText);
        if (len == 0) len = TextLength(Field(b, kImageNames + i * kMenuText), kMenuText);
        n = std::max(n, len);
    }
    uint16_t width = uint16_t(n + 2);
    Put16(b + kWidth, width);
    // Centred, but never past 63 characters.
    size_t blanks = std::min<size_t>((width - titleLength) / 2, kMenuText - 1 - titleLength);
    // The text moves first, with its zero, because the blanks then overwrite its old place. For a
    // title of 63 characters the limit leaves 0 blanks and nothing shifts.
    std::memmove(title + blanks, title, titleLength + 1);
    std::memset(title, ' ', blanks);
    b[kChecksum] = 0;
    b[kChecksum] = uint8_t(-MenuBlockSum(b));
}

int MenuContext::SaveMenu() {
    FinishBlock();
    // Without an open file, finishing the image in memory is all there is to do.
    if (fd_ < 0) return kOk;
    for (size_t done = 0; done < length_;) {
        ssize_t n = pwrite(fd_, buffer_ + done, length_ - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // An upgraded or converted file may be shorter than it was.
    if (ftruncate(fd_, off_t(length_)) != 0) return kOk;
    return kOk;
}

}  // namespace imagelib
