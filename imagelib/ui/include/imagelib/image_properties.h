// The rules of the image properties dialogs and of Make Floppy, without
// widgets: what each row shows, how the Change dialog's choices depend on one
// another and which word they give, the restricted dialog's keep options and
// the diskette kind for a capacity.
#pragma once

#include <cstdint>
#include <string>

namespace imagelib {

class ImageContext;

// The Image Properties dialog's values (the file times are the window's).
struct PropertyRows {
    std::string system;          // "TCP/IP" or "NetWare"
    std::string preOS;           // "Yes" / "No"
    std::string banner;          // "Yes" / "No", empty with pre-OS off
    bool bannerEnabled = false;
    std::string fourthLabel;     // "Loader:" (NetWare) or "Writable:"
    std::string fourth;
    bool keepRowsShown = false;  // "Keep UNDI:" and "Keep Base Code:" (TCP/IP only)
    std::string keepUndi, keepBase;
    std::string headerVersion;   // "Header version: 5.00 (build 1)", empty without a header
};
PropertyRows DescribeProperties(uint32_t system, uint32_t options, uint32_t headerVersion);

// The Change Image Properties dialog: its radio pairs and their rules. The
// word is the system in the low four bits with the option bits above.
struct ChangeChoices {
    bool netWare = false, preOS = false, bannerYes = true, writable = false, loader = false, keepUndi = false,
         keepBase = false;

    static ChangeChoices FromWord(uint32_t word);
    uint32_t ToWord() const;

    bool LoaderRowShown() const { return netWare; }
    bool TcpipRowsShown() const { return !netWare; }  // Writable, Keep UNDI, Keep Base
    bool BannerEnabled() const { return preOS; }

    void SetPreOS(bool yes);     // Yes also sets Loader Yes
    void SetLoader(bool yes);    // No also sets Pre-OS No
    void SetKeepUndi(bool yes);  // No also sets Keep Base No
    void SetKeepBase(bool yes);  // Yes also sets Keep UNDI Yes
};

// After OK: the system, then the options, each only when it changed. The
// option bits the dialog does not show are kept.
void ApplyChange(ImageContext& context, uint32_t openedWord, uint32_t word);

// The restricted dialog: two keep check boxes.
struct RestrictedChoices {
    bool enabled = false;  // TCP/IP images only
    bool keepUndi = false, keepBase = false;

    static RestrictedChoices FromImage(uint32_t system, uint32_t options);
    bool BaseEnabled() const { return enabled && keepUndi; }
    void SetKeepUndi(bool on);
    uint32_t Apply(uint32_t options) const;  // the other option bits stay
};

// Make Floppy: the text, the icon resource and whether the drive buttons can
// be used, by the image's capacity in KB.
struct FloppyChoice {
    std::string text;
    int icon = 9;
    bool drivesEnabled = false;
};
FloppyChoice FloppyFor(uint32_t capacityKB);

}  // namespace imagelib
