/*
 * Turns the state of the create sheet into a CreateChoice and looks after the diskette drive
 * values it relies on. The setters keep dependent boxes consistent, Choice translates the fields
 * into a capacity, a drive and option bits, and Ok checks the target name before it passes that
 * choice to the caller's create function. Drive paths are looked up through DriveDevicePath and
 * stored in the registry by StoreDriveValue. AdvancedOptions edits the two keep bits separately; a
 * CreateForm takes those bits at construction and carries them unchanged into each choice.
 */
#include "imagelib/create_form.h"

#include <sys/stat.h>

#include "imagelib/diskette.h"
#include "platform/hints.h"
#include "platform/reg.h"

namespace imagelib {
namespace {

constexpr char kCreateImage[] = "Create Image";

}  // namespace

bool DriveBPresent() {
    std::string device = DriveDevicePath(1);
    struct stat st {};
    return !device.empty() && stat(device.c_str(), &st) == 0;
}

std::string DriveValueText(uint32_t drive) {
    std::string device = DriveDevicePath(drive);
    struct stat st {};
    if (device.empty() || stat(device.c_str(), &st) != 0) return device + " (not found)";
    return device;
}

// Returns an empty string on success, else the complete message to show. Opening the key and
// writing the value share one result, so a failed open skips the write and is reported the same
// way.
std::string StoreDriveValue(uint32_t drive, const std::string& path) {
    const char* name = drive == 0 ? "Diskette A" : "Diskette B";
    reg::Key key;
    reg::LONG result = reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kImagewrightKey, key);
    if (result == reg::ERROR_SUCCESS) result = key.SetString(name, path);
    if (result == reg::ERROR_SUCCESS) return {};
    std::string reason = reg::LastError();
    if (reason.empty()) reason = result == reg::ERROR_ACCESS_DENIED ? "Access is denied." : "Error " + std::to_string(result) + ".";
    return std::string("Error:\nThe drive value \"") + name + "\" could not be stored in " +
           reg::HivePath(reg::HKEY_LOCAL_MACHINE) + ".\n\n" + reason +
           (result == reg::ERROR_ACCESS_DENIED ? priv::AdminGroupHintFor(EACCES) : "");
}

AdvancedOptions AdvancedOptions::FromOptions(uint32_t options) {
    return {(options & kOptKeepUndi) != 0, (options & kOptKeepBaseCode) != 0};
}

// Base code cannot be kept without UNDI: this setter switches UNDI on, and SetKeepUndi(false)
// switches the base code off.
void AdvancedOptions::SetKeepBase(bool on) {
    keepBase = on;
    if (on) keepUndi = true;
}

void AdvancedOptions::SetKeepUndi(bool on) {
    keepUndi = on;
    if (!on) keepBase = false;
}

uint32_t AdvancedOptions::Apply(uint32_t options) const {
    // Both bits are cleared first, so a box that was switched off loses its bit while the other
    // options pass through.
    options &= ~(kOptKeepUndi | kOptKeepBaseCode);
    if (keepUndi) options |= kOptKeepUndi;
    if (keepBase) options |= kOptKeepBaseCode;
    return options;
}

CreateForm::CreateForm(uint32_t system, const std::string& suggestedName, uint32_t options, bool driveBPresent)
    : fileName(suggestedName.substr(0, kMaxTargetName)),
      netWare_(system == kSystemNetWare),
      driveBPresent_(driveBPresent),
      keepBits_(options & (kOptKeepUndi | kOptKeepBaseCode)) {}

void CreateForm::SetExtended(bool on) { extended = on; }

void CreateForm::SetPreOS(bool on) {
    preOS = on;
    if (on) loader = true;
    // The banner can only be left out of a pre-OS image; a box that cannot
    // be changed keeps no hidden choice.
    if (!on) noBanner = false;
}

// The reverse of SetPreOS: without the loader there can be no pre-OS image, and so no banner
// choice either.
void CreateForm::SetLoader(bool on) {
    loader = on;
    if (!on) preOS = false, noBanner = false;
}

CreateChoice CreateForm::Choice() const {
    CreateChoice c;
    c.fileName = fileName.substr(0, kMaxTargetName);
    // Size index 0 gives 2 MB and index 3 gives 8 MB; 0 MB marks an image that is not extended.
    c.capacityMB = extended ? uint32_t(sizeIndex) * 2 + 2 : 0;
    c.sourceDrive = driveB && driveBPresent_ ? 1 : 0;
    uint32_t options = keepBits_;
    if (trackCopy && !extended) options |= kOptTrackCopy;
    if (preOS) options |= kOptPreOS;
    if (noBanner && preOS) options |= kOptNoBanner;
    // SetPreOS may set loader on a TCP/IP form too, so the system decides here whether that bit or
    // the writable bit is passed on.
    if (netWare_ && loader) options |= kOptNetWareLoader;
    if (!netWare_ && writable) options |= kOptWritable;
    c.imageOptions = options;
    return c;
}

bool CreateForm::Ok(UserInterface& ui, const std::function<int(const CreateChoice&)>& create) {
    if (!CheckTargetName(ui, fileName)) return false;
    return create(Choice()) == 0;
}

std::string CreateForm::BrowseFolder() const {
    size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string CreateForm::UseDisketteFile(const std::string& path) {
    uint32_t drive = driveB && driveBPresent_ ? 1 : 0;
    std::string error = StoreDriveValue(drive, path);
    if (error.empty() && drive == 1) driveBPresent_ = DriveBPresent();
    return error;
}

std::string CreateForm::DisketteFolder() const {
    std::string device = DriveDevicePath(driveB && driveBPresent_ ? 1 : 0);
    struct stat st {};
    size_t slash = device.find_last_of('/');
    // Only a regular file has a folder worth offering; a device node or a missing path falls back
    // to the folder of the target name.
    if (stat(device.c_str(), &st) == 0 && S_ISREG(st.st_mode) && slash != std::string::npos)
        return device.substr(0, slash + 1);
    return BrowseFolder();
}

bool CheckTargetName(UserInterface& ui, const std::string& path) {
    // A path ending in a slash names a folder, not a file. Choice cuts names at the same limit, so
    // a name that passes here is used whole.
    if (path.empty() || path.back() == '/' || path.size() > kMaxTargetName) {
        ui.ShowMessage(kCreateImage, "Please enter a file name for this image.", Icon::Error);
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 &&
        ui.Ask(kCreateImage, "Overwrite existing file?", Icon::Question, Buttons::YesNo) == Answer::No)
        return false;
    return true;
}

}  // namespace imagelib
