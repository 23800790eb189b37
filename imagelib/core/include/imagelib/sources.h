// Where the files added to an image come from: the host file system
// (KSAddFiles, the image view) or the FAT12 volume of a diskette (an image
// made by file copy). Both hand out the same items, so one add routine serves
// both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/diskette.h"

namespace imagelib {

struct SourceItem {
    std::string name;       // the name as the source has it
    std::string path;       // full path, for progress lines and messages
    std::string imageName;  // the 8.3 name it is stored under
    // The host name is not a short name: imageName is its "~1" form, and the
    // name stored is the first free "~N" of the folder it goes into.
    bool aliasName = false;
    bool isDirectory = false;
    uint64_t size = 0;
    uint8_t attributes = 0;  // read-only, hidden, system, archive
    uint16_t date = 0, time = 0;
    // Source-specific: the host folder a walk may not leave (host), the first
    // cluster (diskette).
    std::string root;
    uint32_t cluster = 0;
    bool followLink = false;  // host: a link the caller named, or one found inside root
};

class FileSource {
public:
    virtual ~FileSource() = default;
    // The items that one element of a file list finds; false when none.
    virtual bool Find(const std::string& pattern, std::vector<SourceItem>* out) = 0;
    // The items inside a folder, "." and ".." left out; false when it cannot be read.
    virtual bool List(const SourceItem& folder, std::vector<SourceItem>* out) = 0;
    // The item's data, exactly item.size bytes; false (with errno-style code
    // in *err) when it cannot be opened or read whole.
    virtual bool Read(const SourceItem& item, std::vector<uint8_t>* data, int* err) = 0;
};

// The 8.3 name a host name is stored under. A name that is a valid short
// name already is kept (upper-cased); any other gets "~N" after its base,
// with blanks and extra dots removed and characters FAT does not allow
// replaced by '_'. The base is cut so that it and "~N" fit eight characters
// (six for ~1 to ~9, five for ~10 to ~99, ...), as FAT makes them.
std::string ShortNameFor(const std::string& hostName, unsigned n = 1);
// Whether a host name is stored under a generated "~N" name.
bool NeedsAlias(const std::string& hostName);
// The first "~N" name of hostName that taken() refuses; empty when every N
// up to 999999 is taken.
std::string FreeAliasName(const std::string& hostName, const std::function<bool(const std::string&)>& taken);

// The host file system. Only regular files and folders are taken; a walk
// inside a folder never follows a symbolic link to a folder, nor one to a
// file outside the folder the walk started in, and never opens FIFOs or
// devices. A path the caller names itself is followed.
class HostSource : public FileSource {
public:
    bool Find(const std::string& pattern, std::vector<SourceItem>* out) override;
    bool List(const SourceItem& folder, std::vector<SourceItem>* out) override;
    bool Read(const SourceItem& item, std::vector<uint8_t>* data, int* err) override;
};

// A diskette's FAT12 volume, read without the kernel's file system. Every
// value of the volume is checked before use; a chain that is shorter than
// its file, loops or leaves the volume makes the read fail.
class DisketteSource : public FileSource {
public:
    // Opens the drive's device read-only and loads the boot sector, the FAT
    // and the root directory. False when the volume cannot be used.
    bool Open(uint32_t drive);
    bool OpenPath(const std::string& devicePath);  // tests

    bool Find(const std::string& pattern, std::vector<SourceItem>* out) override;
    bool List(const SourceItem& folder, std::vector<SourceItem>* out) override;
    bool Read(const SourceItem& item, std::vector<uint8_t>* data, int* err) override;

    // The root directory's items (volume label left out).
    const std::vector<SourceItem>& root() const { return root_; }
    // The root directory's volume label entry (32 bytes), empty when it has none.
    const std::vector<uint8_t>& volumeLabel() const { return volumeLabel_; }
    // A file of the root directory by name, up to max bytes; false when absent.
    bool ReadRootFile(const std::string& name, size_t max, std::vector<uint8_t>* data);

    ~DisketteSource() override;

private:
    bool Load();
    bool ReadBytes(uint64_t offset, uint8_t* data, size_t size);
    std::vector<SourceItem> ParseDirectory(const std::vector<uint8_t>& raw, const std::string& parentPath) const;
    std::vector<uint32_t> Chain(uint32_t first) const;
    uint32_t FatEntry(uint32_t n) const;

    int fd_ = -1;
    std::string prefix_;  // "A:" for messages
    uint32_t clusterBytes_ = 0, clusters_ = 0;
    uint64_t rootOffset_ = 0, dataOffset_ = 0;
    uint32_t rootBytes_ = 0;
    std::vector<uint8_t> fat_;
    std::vector<SourceItem> root_;
    std::vector<uint8_t> volumeLabel_;
    uint64_t listings_ = 0;  // folders listed so far: see List
};

}  // namespace imagelib
