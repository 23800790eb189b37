// The rules of the create-image dialogs (TCP/IP and NetWare) and of their
// Advanced Options dialog, without widgets: which controls are enabled and
// checked after each click, the record that OK builds, and the checks of the
// target name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imagelib/image.h"

namespace imagelib {

// The capacities of the size list, in MB: item n gives n x 2 + 2.
inline constexpr int kCapacitySizes = 8;
inline constexpr size_t kMaxTargetName = 254;  // the caller's buffer holds 256 bytes

// Whether drive B:'s device (from the settings store) is there.
bool DriveBPresent();

// What a drive letter stands for here: its machine value ("Diskette A",
// "Diskette B"), a device such as /dev/fd0 or a USB floppy's /dev/sdb, or a
// diskette image file. The text the create dialog shows beside the letter:
// the path, with " (not found)" when nothing is there.
std::string DriveValueText(uint32_t drive);

// Stores path as what the drive stands for. Empty when stored; otherwise the
// message to show ("Error:" and the reason), and nothing changed.
std::string StoreDriveValue(uint32_t drive, const std::string& path);

struct AdvancedOptions {
    bool keepUndi = false, keepBase = false;

    static AdvancedOptions FromOptions(uint32_t options);
    // Keeping the base code needs UNDI kept too.
    void SetKeepBase(bool on);
    void SetKeepUndi(bool on);
    // OK: the two keep bits set or cleared, the other bits kept.
    uint32_t Apply(uint32_t options) const;
};

// What OK hands to the creation.
struct CreateChoice {
    std::string fileName;
    uint32_t imageOptions = 0;
    uint32_t sourceDrive = 0;
    uint32_t capacityMB = 0;
};

class CreateForm {
public:
    // system 2 is the NetWare dialog, anything else the TCP/IP one. options:
    // the record's, of which only the keep bits count (the Advanced Options
    // dialog starts from them).
    CreateForm(uint32_t system, const std::string& suggestedName, uint32_t options, bool driveBPresent);

    bool netWare() const { return netWare_; }

    std::string fileName;
    bool driveB = false;
    bool extended = false;
    int sizeIndex = 0;
    bool writable = false, trackCopy = false, preOS = false, noBanner = false, loader = false;

    bool DriveBEnabled() const { return driveBPresent_; }
    bool SizeListEnabled() const { return extended; }
    bool TrackCopyEnabled() const { return !extended; }
    bool BannerEnabled() const { return preOS; }

    void SetExtended(bool on);
    void SetPreOS(bool on);   // NetWare pre-OS images need the loader
    void SetLoader(bool on);  // no loader, no pre-OS

    uint32_t keepBits() const { return keepBits_; }
    // The Advanced Options dialog's OK.
    void SetAdvanced(const AdvancedOptions& advanced) { keepBits_ = advanced.Apply(keepBits_); }
    AdvancedOptions Advanced() const { return AdvancedOptions::FromOptions(keepBits_); }

    CreateChoice Choice() const;

    // OK: the name check, then the creation (which shows its own failures).
    // True when the image was created and the dialog may close.
    bool Ok(UserInterface& ui, const std::function<int(const CreateChoice&)>& create);

    // The folder part of the name field, where Browse starts.
    std::string BrowseFolder() const;

    // "Diskette file...": the file becomes what the chosen drive (A:, or B:
    // when it is chosen) stands for. Empty when stored, else the message.
    std::string UseDisketteFile(const std::string& path);
    // Where the diskette file chooser starts: the folder of the chosen
    // drive's file when it names one, else the name field's folder.
    std::string DisketteFolder() const;

private:
    bool netWare_;
    bool driveBPresent_;
    uint32_t keepBits_;
};

// An empty name, a folder or a name too long for the caller's buffer is
// refused; an existing file is replaced only when the user agrees.
bool CheckTargetName(UserInterface& ui, const std::string& path);

}  // namespace imagelib
