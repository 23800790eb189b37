// The boot image file and the FAT12 diskette volume inside it.
//
// A boot image file is an optional 4096-byte real-mode header (a TCP/IP code
// header or a NetWare image loader) followed by a FAT12 diskette volume. One
// ImageContext holds one open image file: its header state, the volume's boot
// sector, the first FAT copy and the current directory. Every change is
// written to the file at once; nothing is cached across calls but the FAT and
// the directory, which are written back by FlushImage.
//
// The library never talks to a user itself: questions and messages go through
// UserInterface, progress through ProgressSink, so tests answer them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imagelib {

// --- Questions, messages and progress -------------------------------------

enum class Icon { Error = 16, Question = 32, Information = 64, Warning = 48 };
enum class Buttons { Ok, OkCancel, YesNo, RetryCancel };
enum class Answer { Ok, Cancel, Yes, No, Retry };

class UserInterface {
public:
    virtual ~UserInterface() = default;
    virtual void ShowMessage(std::string_view caption, std::string_view text, Icon icon) = 0;
    virtual Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) = 0;
    // A box with up to four buttons of the caller's labels; the index of the
    // button pressed. Escape answers with the second button. A user interface
    // that has no such box answers with the last button (Cancel, by the
    // library's convention).
    virtual int AskWithButtons(std::string_view caption, std::string_view text, Icon icon,
                               const std::vector<std::string>& labels) {
        (void)caption, (void)text, (void)icon;
        return labels.empty() ? 0 : int(labels.size()) - 1;
    }
};

class FileSource;
struct SourceItem;
struct CreateImageParams;

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // text may be null (the second line stays); percent 0 keeps the bar.
    virtual void Report(const char* text, unsigned percent) = 0;
};

// --- Constants ---------------------------------------------------------------

inline constexpr uint32_t kSystemNone = 0;
inline constexpr uint32_t kSystemTcpip = 1;
inline constexpr uint32_t kSystemNetWare = 2;

// image options
inline constexpr uint32_t kOptTrackCopy = 0x10;
inline constexpr uint32_t kOptPreOS = 0x20;
inline constexpr uint32_t kOptNoBanner = 0x40;
inline constexpr uint32_t kOptNetWareLoader = 0x80;
inline constexpr uint32_t kOptWritable = 0x100;
inline constexpr uint32_t kOptKeepUndi = 0x200;
inline constexpr uint32_t kOptKeepBaseCode = 0x400;

inline constexpr uint32_t kHeaderSize = 4096;
inline constexpr uint16_t kCodeHeaderVersion = 0x0500;
inline constexpr uint8_t kCodeHeaderBuild = 1;
inline constexpr uint16_t kLoaderVersion = 0x0400;
inline constexpr size_t kWorkBufferSize = 65536;
inline constexpr size_t kSectorSize = 512;

// Code header field offsets.
namespace code_header {
inline constexpr size_t kJump = 0, kSignature = 2, kVersion = 7, kBuild = 9, kDiskImageOffset = 10,
                        kLoadSizeKB = 12, kMarker = 14, kTypeLabel = 18, kPreOS = 30, kWriteProtected = 31,
                        kKeep = 32, kSectorsPerTrack = 33, kBytesPerSector = 35, kCode = 37;
}
// Image loader field offsets.
namespace image_loader {
inline constexpr size_t kJump = 0, kOemName = 3, kBpb = 11, kBpbSize = 17, kSignature = 28, kVersion = 37,
                        kDiskImageOffset = 39, kPreOS = 41, kBanner = 42, kCode = 109;
}

// The two built-in 4096-byte header templates.
const uint8_t* CodeHeaderTemplate();
const uint8_t* ImageLoaderTemplate();

// Results. Zero and the negative codes shared with the exported interface keep
// their values; the ones from -30 down are this core's own and are mapped by
// its callers.
enum Result : int {
    kOk = 0,
    kNotUsable = 1,
    kOpenFailed = -5,
    kNoCluster = -12,
    kNoSlot = -16,
    kCancelled = -4,
    kHostNotFound = -8,
    kTooBig = -13,
    kNoRoom = -17,
    kPathIsFile = -22,
    kIoError = -30,
    kNameExists = -31,
    kBadName = -32,
    kNotFound = -33,
    kNotDirectory = -34,
    kNotEmpty = -35,
};

// --- Directory entries -------------------------------------------------------

inline constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrVolume = 0x08,
                         kAttrDirectory = 0x10, kAttrArchive = 0x20, kAttrLongName = 0x0F;

// A directory entry as read from the directory buffer.
struct DirEntry {
    size_t index = 0;        // slot number in the current directory
    uint8_t raw[11] = {};    // name bytes as stored (first byte 0x05 stands for 0xE5)
    uint8_t attributes = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint16_t firstCluster = 0;
    uint32_t size = 0;

    bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
    bool IsVolumeLabel() const { return (attributes & kAttrVolume) != 0 && attributes != kAttrLongName; }
    // "NAME.EXT" with the blanks removed and the 0x05 stand-in turned back into 0xE5.
    std::string DisplayName() const;
};

// The 11-byte blank-padded pattern of a name: the part before the first '.'
// (cut to 8) and the part after it (cut to 3), upper-cased. A first byte 0xE5
// becomes 0x05, as FAT stores it.
void MakeNamePattern(std::string_view name, uint8_t out[11]);

// Whether a name can be stored in a FAT directory: not empty, not "." or "..",
// a non-empty base, at most one '.', and none of the characters FAT forbids.
bool IsValidShortName(std::string_view name);

// A host file name for an entry that cannot leave the folder it is written
// into: '/', '\\', NUL and control characters become '_'; "." and ".." and an
// empty name give nothing.
std::optional<std::string> SafeHostName(const DirEntry& entry);

// DOS date and time (local time) <-> time_t.
time_t DosToTime(uint16_t date, uint16_t time);
void TimeToDos(time_t t, uint16_t* date, uint16_t* time);

// --- The image context -------------------------------------------------------

class ImageContext {
public:
    explicit ImageContext(UserInterface* ui = nullptr, ProgressSink* progress = nullptr);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    void SetUserInterface(UserInterface* ui) { ui_ = ui; }
    void SetProgress(ProgressSink* progress) { progress_ = progress; }

    // Open, load, close.
    int OpenImage(const std::string& path);   // 0, 1 not usable, -5 cannot open
    int LoadImage();                          // 0 loaded, 1 not usable
    int CloseImage();                         // 0
    bool IsOpen() const { return fd_ >= 0; }
    // Gives the context a file that the caller opened for reading and writing
    // (creation); the context closes it.
    void AttachFile(int fd, const std::string& path);

    // --- Headers -------------------------------------------------------------
    int IdentifyImage();                      // 1 usable, 0 not
    bool WriteCodeHeader();
    bool WriteImageLoader();
    bool UpdateHeaderSize();
    int SetImageSystem(uint32_t newSystem);   // 0 success, 1 the file no longer loads
    int SetImageOptions(uint32_t newOptions); // 0 success, 1 the file no longer loads
    uint32_t GetHeaderVersion();
    // Moves the volume from one file offset to another, with writeHeader (when
    // given) writing the new header in front of it: both land in a new file
    // that replaces the image at the end, so the image is the old one or the
    // new one whatever stops the move.
    bool MoveImageData(uint64_t from, uint64_t to, const std::function<bool()>& writeHeader = {});

    // --- FAT -----------------------------------------------------------------
    uint16_t GetFatEntry(uint32_t n) const;
    void SetFatEntry(uint32_t n, uint16_t value);
    uint32_t FindFreeCluster() const;
    uint32_t CountFreeClusters() const;
    uint32_t HighestUsedCluster() const;
    uint64_t FreeBytes() const { return uint64_t(CountFreeClusters()) * clusterBytes_; }
    // The clusters of the chain starting at first, bounded: a link out of
    // range, a cycle or a free or reserved entry ends it.
    std::vector<uint16_t> ChainOf(uint32_t first) const;

    bool WriteCluster(uint32_t n, const uint8_t* data);
    bool ReadCluster(uint32_t n, uint8_t* data);
    // Writes size bytes over the chain starting at cluster first, lengthening
    // or shortening it. Returns the number of bytes the chain now holds (less
    // than size when the volume ran full: "Image full" was shown), or -1 on an
    // I/O error.
    int64_t WriteChain(uint32_t first, const uint8_t* data, uint64_t size);
    bool FlushImage();

    // --- Directories ---------------------------------------------------------
    std::optional<DirEntry> FindEntry(std::string_view name) const;
    // A free slot (first byte 0 or 0xE5) among the first root-entries-many;
    // it is not changed until the caller stores an entry there, so a failure
    // after the search leaves the directory as it was. In a sub-directory the
    // chain is lengthened first when the slot lies beyond it; no room gives none.
    std::optional<size_t> FindFreeSlot();
    void SetShortName(size_t slot, std::string_view name);
    bool LoadDirectory(const DirEntry* entry);
    int ChangeDirectory(const char* name);    // 1 changed, 0 not
    const std::string& GetCurrentPath() const { return currentPath_; }
    // Live entries of the current directory in their order (deleted entries,
    // long-name pieces and the end mark left out; "." and ".." included).
    std::vector<DirEntry> ListDirectory() const;

    int MakeDirectory(std::string_view name);                  // kOk, kNoSlot, kNoCluster, kNameExists, kBadName
    int DeleteEntry(std::string_view name);                    // kOk, kNotFound, kIoError
    int RenameEntry(std::string_view oldName, std::string_view newName);
    int RemoveDirectoryIfEmpty(std::string_view name);         // 1 removed, 0 not
    // Makes a file entry in the current directory holding data. On a full
    // volume the entry keeps the data written so far, its size in step with
    // its chain, and kNoCluster is returned. The caller flushes.
    int CreateFile(std::string_view name, const uint8_t* data, uint64_t size, uint8_t attributes,
                   uint16_t date, uint16_t time);
    // Replaces the data of a file entry of the current directory; a size of 0
    // frees its clusters. Flushes.
    int WriteEntryData(std::string_view name, const uint8_t* data, uint64_t size);

    // Writes the entry's data to an open host file and sets its times. 1 done, 0 failed.
    int ExtractEntry(const DirEntry& entry, int hostFd);
    // Creates SafeHostName(entry) inside the folder (never following a link)
    // and extracts into it. kOk, kBadName, kIoError.
    int ExtractEntryToFolder(const DirEntry& entry, const std::string& folder);
    int ReadEntryData(const DirEntry& entry, uint8_t* buffer, size_t bufferSize);

    // --- State ---------------------------------------------------------------
    const std::string& imagePath() const { return imagePath_; }
    uint32_t system() const { return system_; }
    uint32_t imageOptions() const { return imageOptions_; }
    void setImageOptions(uint32_t options) { imageOptions_ = options; }
    void setSystem(uint32_t system) { system_ = system; }
    uint32_t diskImageOffset() const { return diskImageOffset_; }
    uint32_t capacityKB() const { return capacityKB_; }
    uint32_t clusterLimit() const { return clusterLimit_; }
    uint32_t clusterBytes() const { return clusterBytes_; }
    uint32_t dataStart() const { return dataStart_; }
    uint32_t directoryBytes() const { return directoryBytes_; }
    uint32_t fatBytes() const { return fatBytes_; }
    uint32_t currentCluster() const { return currentCluster_; }
    const uint8_t* sectorBuffer() const { return sectorBuffer_; }
    uint8_t* sectorBuffer() { return sectorBuffer_; }
    const std::vector<uint8_t>& directoryBuffer() const { return directoryBuffer_; }
    time_t creationTime() const { return creationTime_; }
    time_t lastWriteTime() const { return lastWriteTime_; }
    time_t lastAccessTime() const { return lastAccessTime_; }

    // --- Adding files and folders from the host or a diskette (addfiles.cpp) --
    // Each list element is a path with wildcards allowed in its last element;
    // targetDir is a path inside the image ("A\\B"), empty for the current
    // directory. 0, -4, -8, -12, -13, -16, -17, -22.
    int AddFileList(FileSource& source, std::string_view targetDir, const std::vector<std::string>& list);
    // One host file into the current directory, with its own messages: 0,
    // -4, -8, -16, -17; flushes. A file of the same name is replaced when the
    // user says so (and only once the new file is known to fit: -17 keeps
    // the old one); a folder or volume label of that name refuses the add
    // (kNameExists), since two entries of one name would damage the directory.
    int AddOneFile(FileSource& source, const std::string& path);
    bool HasRoomFor(uint64_t size) const;
    // The name an item is stored under in the current directory: its own
    // short name, or for a long host name the first "~N" name not in use
    // there (empty when none is left).
    std::string StoredNameFor(const SourceItem& item) const;
    int MakePath(std::string_view target);  // 0, -12, -16, -22
    uint64_t totalBytes() const { return totalBytes_; }
    int fileDescriptor() const { return fd_; }

    // --- Creation from a diskette (create.cpp) -------------------------------
    int CreateImageFile(const CreateImageParams& params);

    // Checks the boot sector in the sector buffer and computes the geometry
    // (fatBytes, directoryBytes, clusterBytes, clusterLimit, dataStart). False
    // for a boot sector whose values the engine cannot use safely.
    bool ComputeGeometry();
    // The size in KB that a client must load, from the highest cluster n that counts.
    uint32_t LoadSizeKB(uint32_t n) const;

private:
    // Header steps.
    int UpgradeCodeHeader();
    int UpgradeOldTcpipHeader();
    int UpgradeImageLoader();
    bool ValidVolumeAt(uint64_t offset);
    bool InsertCodeHeader();
    bool RemoveHeader();
    bool SetNetWareOptions(uint32_t newOptions);
    bool SetTcpipOptions(uint32_t newOptions);
    // Sets loadSizeKB, writeProtected and sectorsPerTrack of a code header in memory.
    void PatchHeaderSize(uint8_t* header) const;
    bool ReadFirstSector();

    // Adding files (addfiles.cpp).
    int SumListSize(FileSource& source, const std::vector<std::string>& list, uint64_t* total);
    int AddHostFile(FileSource& source, const SourceItem& item, std::vector<uint8_t>& dir, size_t slot);
    int AddHostFolder(FileSource& source, const SourceItem& item, std::vector<uint8_t>& dir, size_t slot,
                      uint32_t parentCluster, int depth);
    int CopyHostData(FileSource& source, const SourceItem& item, uint8_t* entry, int* err);
    int AskReplace(const std::string& imageName);
    // Every cluster of an entry, with everything below it for a directory;
    // each cluster once, however the chains loop or meet.
    std::vector<uint16_t> TreeOf(uint32_t firstCluster, bool isDirectory);
    void CollectTree(uint32_t firstCluster, bool isDirectory, int depth, std::vector<bool>& seen,
                     std::vector<uint16_t>& out);
    void FreeTree(uint32_t firstCluster, bool isDirectory);
    void Progress(const char* text, unsigned percent);
    unsigned Percent() const;

    // Creation (create.cpp).
    int BuildImage(uint32_t drive, bool trackCopy);
    bool CheckHimemLine(uint32_t drive);
    int FormatEmptyVolume();
    int ApplyExtendedCapacity();
    int CopyDisketteFiles(uint32_t drive);
    int CopyDisketteTracks(uint32_t drive);

    // File access: every call checked; failures are shown once and reported.
    bool ReadAt(uint64_t offset, uint8_t* data, size_t size);   // zero-fills past the end of the file
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size);
    uint64_t FileSize();
    void ReportIoError(const char* what, int err);
    void Invalid();
    void Show(std::string_view caption, std::string_view text, Icon icon);
    Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons);

    uint64_t ClusterOffset(uint32_t n) const;
    bool IsDataCluster(uint32_t n) const { return n >= 2 && n < clusterLimit_ + 2; }
    void FreeChain(uint32_t first, const std::vector<bool>* keep = nullptr);
    DirEntry EntryAt(size_t slot) const;
    void StoreEntry(const DirEntry& e);
    bool NameTaken(std::string_view name, std::optional<size_t> except) const;
    // Marks an entry deleted, with the long-name pieces in front of it.
    void MarkDeleted(size_t slot);
    size_t DirectorySlots() const { return directoryBuffer_.size() / 32; }

    UserInterface* ui_ = nullptr;
    ProgressSink* progress_ = nullptr;
    int fd_ = -1;
    std::string imagePath_;
    std::string currentPath_;
    uint32_t system_ = 0;
    uint32_t imageOptions_ = 0;
    time_t creationTime_ = 0, lastWriteTime_ = 0, lastAccessTime_ = 0;
    uint32_t capacityKB_ = 0;
    std::vector<uint8_t> workBuffer_;
    uint32_t diskImageOffset_ = 0;
    uint32_t clusterLimit_ = 0;
    uint32_t clusterBytes_ = 0;
    uint32_t dataStart_ = 0;
    uint32_t directoryBytes_ = 0;
    std::vector<uint8_t> directoryBuffer_;
    uint32_t directorySize_ = 0;   // bytes of the current directory written back by FlushImage
    uint32_t directoryChainBytes_ = 0;  // bytes the current sub-directory's chain holds on the volume
    uint32_t fatBytes_ = 0;
    std::vector<uint8_t> fatBuffer_;
    uint8_t sectorBuffer_[kSectorSize] = {};
    uint32_t currentCluster_ = 0;
    bool ioFailed_ = false;
    uint64_t totalBytes_ = 0;  // host bytes of the current add
    uint64_t doneBytes_ = 0;   // bytes added so far
    bool askReplace_ = true;   // false after "Yes to all"
};

}  // namespace imagelib
