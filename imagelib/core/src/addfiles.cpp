// Adding files and folders from the host (or a diskette) to an image's volume:
// the size test against the capacity, the replace question, the room test of
// each file, and whole folders built as directories sized to what they hold.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "imagelib/image.h"
#include "imagelib/sources.h"

namespace imagelib {
namespace {

// Copies items handed out by a FileSource into the volume of an ImageContext, working on the FAT
// and the current directory in memory. AddFileList sums the sizes, walks to the target folder,
// then settles name, replacement and room for an item before AddHostFile or AddHostFolder fills
// its directory slot. AddHostFolder calls itself for subfolders and builds each directory in a
// buffer that it writes after its children. Clusters are claimed in the shared FAT as soon as they
// are found, so a failing step relies on its caller to put the FAT back. FlushImage at the end of
// AddFileList or AddOneFile writes the result out.
constexpr uint16_t kEnd = 0xFFF;
// Deeper than any path DOS can name; keeps a hostile tree from exhausting the stack.
constexpr int kMaxDepth = 32;

// AskReplace hands these out as int, and its callers cast them back, so both sides must keep the
// same values.
enum class Reply { Yes, No, Cancel };

// Folders whose names begin with '.' (a checkout's ".git", a desktop's
// ".cache") are left out of an add; files of such names are added under a
// short name like any other, since a program on the image may need them.
bool SkippedFolder(const SourceItem& item) { return item.isDirectory && !item.name.empty() && item.name[0] == '.'; }

// Changes ASCII letters only; all other bytes pass through whatever the locale is.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Adds file sizes only: a folder counts for what is inside it, not for its own directory clusters.
// It leaves out the same dot folders as the add, so the progress total matches what is copied.
void SumItem(FileSource& source, const SourceItem& item, int depth, uint64_t* total) {
    if (!item.isDirectory) {
        *total += item.size;
        return;
    }
    if (SkippedFolder(item) || depth >= kMaxDepth) return;
    std::vector<SourceItem> children;
    if (!source.List(item, &children)) return;  // reported when the folder is added
    for (const SourceItem& child : children) SumItem(source, child, depth + 1, total);
}

// Clusters an item takes at most: each file its data and the one spare
// cluster the room test asks for, each folder its directory.
uint64_t NeedClusters(FileSource& source, const SourceItem& item, uint32_t clusterBytes, int depth) {
    // With 512-byte clusters, 1000 bytes give 1000 / 512 + 1 = 2, while 1024 bytes give 3: two for
    // the data and one spare.
    if (!item.isDirectory) return item.size / clusterBytes + 1;
    std::vector<SourceItem> children;
    if (depth >= kMaxDepth || !source.List(item, &children)) return 1;
    // Counting starts at 2 for the "." and ".." entries that every new folder begins with.
    uint64_t entries = 2, need = 0;
    for (const SourceItem& child : children) {
        if (SkippedFolder(child)) continue;
        ++entries;
        need += NeedClusters(source, child, clusterBytes, depth + 1);
    }
    // Matches the way AddHostFolder grows its buffer: with 512-byte clusters, 15 entries (480
    // bytes) take one cluster, but 16 entries fill it exactly and take a second.
    return need + entries * 32 / clusterBytes + 1;
}

// Expects the final 8.3 name in imageName. Start cluster, time, date and size are left at zero for
// the caller; a folder's entry keeps its zero time, date and size.
void FillEntry(uint8_t* e, const SourceItem& item, uint8_t attributes) {
    std::memset(e, 0, 32);
    MakeNamePattern(item.imageName, e);
    e[11] = attributes;
}

}  // namespace

// The text may be null, as in the closing report of AddFileList; without a progress receiver the
// call does nothing.
void ImageContext::Progress(const char* text, unsigned percent) {
    if (progress_) progress_->Report(text, percent);
}

unsigned ImageContext::Percent() const {
    // A total of zero, as when only empty files are added, gives 0 instead of a division by zero.
    // For example, 300 of 1200 bytes done gives 25.
    return totalBytes_ ? unsigned(std::min<uint64_t>(100, doneBytes_ * 100 / totalBytes_)) : 0;
}

// One cluster more than the data needs must be free, also for an empty file.
bool ImageContext::HasRoomFor(uint64_t size) const {
    // A cluster size of zero would make the division below fail, so it counts as no room.
    if (clusterBytes_ == 0) return false;
    return uint64_t(CountFreeClusters()) >= size / clusterBytes_ + 1;
}

// Runs before the image is changed, so a list element that finds nothing stops the whole add with
// the image untouched.
int ImageContext::SumListSize(FileSource& source, const std::vector<std::string>& list, uint64_t* total) {
    *total = 0;
    for (const std::string& pattern : list) {
        std::vector<SourceItem> items;
        if (!source.Find(pattern, &items)) return kHostNotFound;
        for (const SourceItem& item : items) SumItem(source, item, 0, total);
    }
    return kOk;
}

// Looks for taken names in the directory that is loaded now, so the target folder must be entered
// first. An empty result means that no "~N" name was free.
std::string ImageContext::StoredNameFor(const SourceItem& item) const {
    if (!item.aliasName) return item.imageName;
    return FreeAliasName(item.name, [this](const std::string& name) { return FindEntry(name).has_value(); });
}

// "Yes to all" clears askReplace_, which answers the later questions of the same add, those inside
// subfolders included. AddFileList sets it again at its start.
int ImageContext::AskReplace(const std::string& imageName) {
    if (!askReplace_) return int(Reply::Yes);
    std::string text = "File \"" + imageName + "\" exists, replace it?";
    int button = ui_ ? ui_->AskWithButtons("Add file", text, Icon::Question,
                                           {"&Yes", "Yes to &all...", "&No", "&Cancel"})
                     : 3;
    // With no user interface the button is 3, so an add that would have to ask ends as cancelled
    // rather than overwriting.
    switch (button) {
        case 0: return int(Reply::Yes);
        case 1: askReplace_ = false; return int(Reply::Yes);
        case 2: return int(Reply::No);
        default: return int(Reply::Cancel);
    }
}

// Appends the item's own chain to out, then those of everything below it. The seen table is shared
// by the whole recursion, so a cluster is listed once even when chains cross or a damaged
// directory points back to a folder above it.
void ImageContext::CollectTree(uint32_t first, bool isDirectory, int depth, std::vector<bool>& seen,
                               std::vector<uint16_t>& out) {
    std::vector<uint16_t> chain;
    for (uint16_t cluster : ChainOf(first)) {
        if (seen[cluster]) break;  // a chain that runs into one already counted
        seen[cluster] = true;
        chain.push_back(cluster);
    }
    out.insert(out.end(), chain.begin(), chain.end());
    if (!isDirectory || depth >= kMaxDepth) return;
    std::vector<uint8_t> block(clusterBytes_);
    for (uint16_t cluster : chain) {
        // An unreadable directory cluster ends the walk of this folder; what was collected until
        // then stays in the list.
        if (!ReadCluster(cluster, block.data())) return;
        for (size_t at = 0; at + 32 <= block.size(); at += 32) {
            const uint8_t* p = block.data() + at;
            // A zero first byte marks the end of a FAT directory, so later clusters of the chain
            // are not looked at either.
            if (p[0] == 0) return;
            // Passes over deleted entries, long-name parts and volume labels. The test for '.'
            // also keeps the walk from climbing through ".." into the parent.
            if (p[0] == 0xE5 || p[0] == '.' || p[11] == kAttrLongName || (p[11] & kAttrVolume)) continue;
            uint16_t child = Get16(p + 26);
            if (IsDataCluster(child) && !seen[child])
                CollectTree(child, (p[11] & kAttrDirectory) != 0, depth + 1, seen, out);
        }
    }
}

std::vector<uint16_t> ImageContext::TreeOf(uint32_t first, bool isDirectory) {
    // Indexed directly by cluster number, so it must reach past the highest number that the walk
    // can meet.
    std::vector<bool> seen(clusterLimit_ + 2, false);
    std::vector<uint16_t> out;
    CollectTree(first, isDirectory, 0, seen, out);
    return out;
}

void ImageContext::FreeTree(uint32_t first, bool isDirectory) {
    // TreeOf completes its list before the first entry is cleared; freeing during the walk would
    // cut the chains that it still has to follow.
    for (uint16_t cluster : TreeOf(first, isDirectory)) SetFatEntry(cluster, 0);
}

// Writes the data into a new cluster chain and puts the chain's start into the entry only when all
// of it is written. An empty file takes no cluster and keeps start 0.
int ImageContext::CopyHostData(FileSource& source, const SourceItem& item, uint8_t* entry, int* err) {
    Put16(entry + 26, 0);
    if (item.size == 0) return kOk;
    std::vector<uint8_t> data;
    // The whole file is read into memory before a cluster is claimed, so a failed read leaves
    // nothing to take back in the FAT.
    if (!source.Read(item, &data, err)) return kHostNotFound;
    uint32_t first = FindFreeCluster();
    if (first == 0) {
        *err = ENOSPC;
        return kNoCluster;
    }
    // Marks the cluster as used at once; otherwise the next search for a free one could return it
    // again.
    SetFatEntry(first, kEnd);
    uint32_t a = first;
    uint8_t* block = workBuffer_.data();
    for (uint64_t done = 0;;) {
        // A file of 1300 bytes in 512-byte clusters is written as 512, 512 and 276 bytes, the last
        // followed by 236 zeros.
        size_t chunk = size_t(std::min<uint64_t>(clusterBytes_, data.size() - done));
        std::memcpy(block, data.data() + done, chunk);
        std::memset(block + chunk, 0, clusterBytes_ - chunk);
        if (!WriteCluster(a, block)) {
            FreeChain(first);
            *err = EIO;
            return kIoError;
        }
        done += chunk;
        if (done >= data.size()) break;
        SetFatEntry(a, 1);  // held while the next one is found
        uint32_t next = FindFreeCluster();
        if (next == 0) {
            // Nothing of a file that does not fit stays behind.
            SetFatEntry(a, kEnd);
            FreeChain(first);
            *err = ENOSPC;
            return kNoCluster;
        }
        // Links the new cluster and ends the chain there, so that at the next write the chain is
        // complete and FreeChain can release it from the start.
        SetFatEntry(a, uint16_t(next));
        SetFatEntry(next, kEnd);
        a = next;
    }
    Put16(entry + 26, uint16_t(first));
    return kOk;
}

// A result of kOk does not prove that the file is stored: it is also returned when the copy failed
// and the user chose to go on. A caller that needs to know must look for the entry, as AddOneFile
// does.
int ImageContext::AddHostFile(FileSource& source, const SourceItem& item, std::vector<uint8_t>& dir, size_t slot) {
    if (!HasRoomFor(item.size)) return kNoRoom;
    uint8_t* e = dir.data() + slot * 32;
    // The mask keeps directory and volume label bits of the source out of a file's entry.
    FillEntry(e, item, uint8_t(item.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)));
    Put16(e + 22, item.time);
    Put16(e + 24, item.date);
    Put32(e + 28, uint32_t(item.size));
    int err = 0;
    int result = CopyHostData(source, item, e, &err);
    if (result == kOk) return kOk;
    // Marks the slot as deleted before the question, so neither answer leaves an entry for a file
    // without its data.
    e[0] = 0xE5;
    std::string text = "Error copying file \"" + item.path + "\":\n" + std::strerror(err ? err : EIO);
    return Ask("Create Image", text, Icon::Error, Buttons::OkCancel) == Answer::Ok ? kOk : result;
}

// Fills one slot of the parent's buffer, dir, and never resizes it, so the parent may pass its own
// buf here. On failure the clusters claimed so far stay marked in the FAT; AddFileList restores
// its copy.
int ImageContext::AddHostFolder(FileSource& source, const SourceItem& item, std::vector<uint8_t>& dir, size_t slot,
                                uint32_t parentCluster, int depth) {
    if (depth >= kMaxDepth) return kHostNotFound;
    std::vector<SourceItem> children;
    if (!source.List(item, &children)) return kHostNotFound;
    // The first cluster is claimed before the children are added because their subfolders need its
    // number for "..".
    uint32_t a = FindFreeCluster();
    if (a == 0) return kNoCluster;
    SetFatEntry(a, kEnd);
    uint8_t* e = dir.data() + slot * 32;
    FillEntry(e, item, kAttrDirectory);
    Put16(e + 26, uint16_t(a));

    std::vector<uint8_t> buf(clusterBytes_, 0);
    WriteFolderStart(buf.data(), uint16_t(a), uint16_t(parentCluster));
    // Slots 0 and 1 hold "." and "..", so children start at slot 2.
    size_t used = 2;

    for (const SourceItem& child : children) {
        Progress(child.path.c_str(), Percent());
        if (SkippedFolder(child)) continue;
        size_t pos = used;
        // Finds a live entry by its 11-byte stored name among the slots filled so far. The pointer
        // goes into buf and holds only until buf is resized at the end of the round.
        auto entryOf = [&buf, used](const std::string& name) -> uint8_t* {
            uint8_t pattern[11];
            MakeNamePattern(name, pattern);
            for (size_t k = 2; k < used; ++k) {
                uint8_t* p = buf.data() + k * 32;
                if (p[0] != 0xE5 && std::memcmp(p, pattern, 11) == 0) return p;
            }
            return nullptr;
        };
        SourceItem named = child;
        if (child.aliasName) {
            // A long name takes the next free "~N" of the new folder.
            named.imageName = FreeAliasName(child.name, [&](const std::string& n) { return entryOf(n) != nullptr; });
            if (named.imageName.empty()) return kNoSlot;
        } else if (uint8_t* p = entryOf(child.imageName)) {
            // The same name twice (a diskette volume that holds it twice).
            Reply reply = Reply(AskReplace(child.imageName));
            if (reply == Reply::Cancel) return kCancelled;
            if (reply == Reply::No) continue;
            // The old entry's clusters count as free, since they are released next: with 3 free
            // and 2 held by the old one, a need of 5 passes and 6 is refused.
            uint64_t need = NeedClusters(source, child, clusterBytes_, depth + 1);
            if (need > uint64_t(CountFreeClusters()) + TreeOf(Get16(p + 26), p[11] & kAttrDirectory).size())
                return kNoRoom;
            FreeTree(Get16(p + 26), p[11] & kAttrDirectory);
            // The replacement takes over the old slot, so pos differs from used and the slot count
            // is not raised below.
            pos = size_t(p - buf.data()) / 32;
        }
        int result = named.isDirectory ? AddHostFolder(source, named, buf, pos, a, depth + 1)
                                       : AddHostFile(source, named, buf, pos);
        if (result != kOk) return result;
        doneBytes_ += child.size;
        if (pos == used) ++used;
        // Grows as soon as the last slot is filled, so the next child always has a slot and a zero
        // entry always follows the last one. With 512-byte clusters, the sixteenth entry brings
        // buf to 1024 bytes.
        if (used * 32 >= buf.size()) buf.resize(buf.size() + clusterBytes_, 0);
    }

    // The directory is written only now, when all its entries are final. Its further clusters are
    // claimed here, after those of the children, so they need not lie next to the first.
    if (!WriteCluster(a, buf.data())) return kIoError;
    uint32_t previous = a;
    for (size_t at = clusterBytes_; at < buf.size(); at += clusterBytes_) {
        uint32_t next = FindFreeCluster();
        if (next == 0) return kNoCluster;
        SetFatEntry(previous, uint16_t(next));
        SetFatEntry(next, kEnd);
        if (!WriteCluster(next, buf.data() + at)) return kIoError;
        previous = next;
    }
    SetFatEntry(previous, kEnd);
    return kOk;
}

// Enters the target folder element by element, creating what is missing, and leaves the last one
// loaded. On failure it stays where it stopped; AddFileList then goes back to the root.
int ImageContext::MakePath(std::string_view target) {
    std::string t(target);
    if (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.pop_back();
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find_first_of("\\/", start);
        if (end == std::string::npos) end = t.size();
        std::string element = Upper(std::string_view(t).substr(start, end - start));
        start = end + 1;
        // Doubled or leading separators give empty elements, which are passed over.
        if (element.empty()) continue;
        // The path runs downwards from the root; "." and ".." would not.
        if (element == "." || element == "..") return kPathIsFile;
        std::optional<DirEntry> e = FindEntry(element);
        if (!e) {
            int made = MakeDirectory(element);
            if (made == kNoSlot) return kNoSlot;
            if (made == kNoCluster) return kNoCluster;
            if (made != kOk) return kPathIsFile;
            // The new folder is written out before the walk loads it as the current directory.
            if (!FlushImage()) return kIoError;
            e = FindEntry(element);
            if (!e) return kNoSlot;
        }
        if (!e->IsDirectory() || e->IsVolumeLabel() || e->firstCluster == 0) return kPathIsFile;
        if (!LoadDirectory(&*e)) return kIoError;
        // From the root, the target "tools\net" makes the path "\TOOLS\" and then "\TOOLS\NET\".
        currentPath_ += element + "\\";
    }
    return kOk;
}

int ImageContext::AddFileList(FileSource& source, std::string_view targetDir, const std::vector<std::string>& list) {
    if (fd_ < 0) return kOpenFailed;
    askReplace_ = true;
    Progress("Verifying files...", 1);
    uint64_t total = 0;
    int result = SumListSize(source, list, &total);
    if (result != kOk) return result;
    totalBytes_ = total;
    // A capacity of 0 turns the test off. The division rounds down: at 1440 KB, 1475583 bytes
    // still pass and 1475584 do not. This is a coarse early test; the room for each item is tested
    // again later.
    if (capacityKB_ != 0 && totalBytes_ / 1024 > capacityKB_) return kTooBig;
    bool moved = !targetDir.empty();
    if (moved) {
        result = MakePath(targetDir);
        if (result != kOk) {
            ChangeDirectory(nullptr);
            currentPath_ = "\\";
            return result;
        }
    }
    doneBytes_ = 0;
    for (size_t i = 0; i < list.size() && result == kOk; ++i) {
        std::vector<SourceItem> items;
        if (!source.Find(list[i], &items)) {
            result = kHostNotFound;
            break;
        }
        for (SourceItem& item : items) {
            Progress(item.path.c_str(), Percent());
            if (SkippedFolder(item)) continue;
            // Chosen only when the item's turn comes, so it takes account of the names stored by
            // earlier items of the same list.
            item.imageName = StoredNameFor(item);
            if (item.imageName.empty()) {
                result = kNoSlot;
                break;
            }
            if (std::optional<DirEntry> old = FindEntry(item.imageName)) {
                Reply reply = Reply(AskReplace(item.imageName));
                if (reply == Reply::Cancel) {
                    result = kCancelled;
                    break;
                }
                if (reply == Reply::No) continue;
                // The new one must fit before the old one goes.
                uint64_t need = NeedClusters(source, item, clusterBytes_, 0);
                uint64_t have = uint64_t(CountFreeClusters()) + TreeOf(old->firstCluster, old->IsDirectory()).size();
                if (need > have) {
                    result = kNoRoom;
                    break;
                }
                FreeTree(old->firstCluster, old->IsDirectory() && !old->IsVolumeLabel());
                MarkDeleted(old->index);
            }
            std::optional<size_t> slot = FindFreeSlot();
            if (!slot) {
                result = kNoSlot;
                break;
            }
            // A folder that fails half-way leaves nothing: its clusters are
            // taken back by restoring the FAT as it was before it.
            std::vector<uint8_t> fatBefore = fatBuffer_;
            // currentCluster_ is the target folder's own cluster, which becomes the ".." of a new
            // folder.
            result = item.isDirectory ? AddHostFolder(source, item, directoryBuffer_, *slot, currentCluster_, 0)
                                      : AddHostFile(source, item, directoryBuffer_, *slot);
            if (result != kOk) {
                // The copy was taken for this item alone, so items added before it keep their
                // clusters.
                fatBuffer_.swap(fatBefore);
                directoryBuffer_[*slot * 32] = 0xE5;
                break;
            }
            doneBytes_ += item.size;
        }
    }
    // Flushes after a failure too, so that the items finished before it are kept. A flush error is
    // reported only when there is no earlier one to return.
    if (!FlushImage() && result == kOk) result = kIoError;
    if (moved) {
        ChangeDirectory(nullptr);
        currentPath_ = "\\";
    }
    Progress(nullptr, 100);
    return result;
}

// Adds one file to the directory that is loaded now and shows its own messages, unlike
// AddFileList, which mostly returns codes. It asks about a replacement each time, whatever
// askReplace_ says.
int ImageContext::AddOneFile(FileSource& source, const std::string& path) {
    std::vector<SourceItem> items;
    if (!source.Find(path, &items) || items.front().isDirectory) {
        Show("Error", "Error: Source file not found\n" + path, Icon::Error);
        return kHostNotFound;
    }
    SourceItem& item = items.front();
    item.imageName = StoredNameFor(item);
    if (item.imageName.empty()) {
        Show("Error", "Error adding file to image (" + std::to_string(kNoSlot) + ")", Icon::Error);
        return kNoSlot;
    }
    // Kept so that a replacement that fails brings the old file back.
    std::vector<uint8_t> fatBefore = fatBuffer_;
    std::vector<uint8_t> dirBefore = directoryBuffer_;
    int result = kOk;
    if (std::optional<DirEntry> old = FindEntry(item.imageName)) {
        // Two entries of one name would damage the directory: the old one
        // goes first, if it is a file and the user agrees.
        if (old->IsDirectory() || old->IsVolumeLabel()) {
            Show("Error",
                 std::string("Error: The image already holds ") + (old->IsDirectory() ? "a folder" : "the volume label") +
                     " \"" + item.imageName + "\"; the file was not added.\n" + path,
                 Icon::Error);
            return kNameExists;
        }
        if (Ask("Add file", "File \"" + item.imageName + "\" exists, replace it?", Icon::Question, Buttons::YesNo) !=
            Answer::Yes)
            return kCancelled;
        std::vector<uint16_t> held = TreeOf(old->firstCluster, false);
        // Clusters of the old file count as available, and the test comes before they are
        // released, so a refusal changes nothing.
        if (uint64_t(CountFreeClusters()) + held.size() < item.size / clusterBytes_ + 1) {
            result = kNoRoom;  // the old file stays
        } else {
            for (uint16_t cluster : held) SetFatEntry(cluster, 0);
            MarkDeleted(old->index);
        }
    }
    if (result == kOk) {
        std::optional<size_t> slot = FindFreeSlot();
        result = slot ? AddHostFile(source, item, directoryBuffer_, *slot) : kNoSlot;
        // The entry is looked up because kOk may also mean that the copy failed and the user went
        // on without the file; only a file that is really there is flushed.
        if (result == kOk && FindEntry(item.imageName)) return FlushImage() ? kOk : kIoError;
        fatBuffer_.swap(fatBefore);
        directoryBuffer_.swap(dirBefore);
        // Not copied, and the user chose to go on without it: its error was shown.
        if (result == kOk) return kOk;
    }
    std::string text;
    if (result == kNoRoom)
        text = "Error: Not enough space in image to add file.\n" + path;
    else if (result == kHostNotFound)
        text = "Error: Source file not found\n" + path;
    else if (result == kIoError)
        return result;  // the failed read or write has been shown
    else
        text = "Error adding file to image (" + std::to_string(result) + ")";
    Show("Error", text, Icon::Error);
    return result;
}

}  // namespace imagelib
