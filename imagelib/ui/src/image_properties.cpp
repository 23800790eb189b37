/*
 * Translates between the option bits of an image and what the property windows show or let the
 * user change. DescribeProperties makes the read-only texts. ChangeChoices unpacks a word, with
 * the system in its low four bits and options above, into separate flags; its setters keep these
 * consistent, ToWord packs them again, and ApplyChange writes the differences to the ImageContext.
 * RestrictedChoices does the same for the two keep bits alone, and FloppyFor picks the disk prompt
 * for a capacity.
 */
#include "imagelib/image_properties.h"

#include <cstdio>

#include "imagelib/image.h"

namespace imagelib {
namespace {

// The bits of the options that the Change dialog shows.
constexpr uint32_t kDialogOptions =
    kOptPreOS | kOptNoBanner | kOptNetWareLoader | kOptWritable | kOptKeepUndi | kOptKeepBaseCode;

const char* YesNo(bool yes) { return yes ? "Yes" : "No"; }

}  // namespace

PropertyRows DescribeProperties(uint32_t system, uint32_t options, uint32_t headerVersion) {
    PropertyRows rows;
    bool netWare = system == kSystemNetWare;
    bool preOS = options & kOptPreOS;
    rows.system = netWare ? "NetWare" : "TCP/IP";
    rows.preOS = YesNo(preOS);
    // Without pre-OS the banner row is disabled and its text is not set, since the option has no
    // meaning there.
    rows.bannerEnabled = preOS;
    if (preOS) rows.banner = YesNo(!(options & kOptNoBanner));
    rows.fourthLabel = netWare ? "Loader:" : "Writable:";
    rows.fourth = YesNo(options & (netWare ? kOptNetWareLoader : kOptWritable));
    rows.keepRowsShown = !netWare;
    rows.keepUndi = YesNo(options & kOptKeepUndi);
    rows.keepBase = YesNo(options & kOptKeepBaseCode);
    if (headerVersion != 0) {
        char text[64];
        // The low 16 bits hold the version in hex digits and the high 16 the build: 0x00050201
        // reads "2.01 (build 5)".
        std::snprintf(text, sizeof text, "Header version: %X.%02X (build %u)", (headerVersion >> 8) & 0xFF,
                      headerVersion & 0xFF, headerVersion >> 16);
        rows.headerVersion = text;
    }
    return rows;
}

ChangeChoices ChangeChoices::FromWord(uint32_t word) {
    ChangeChoices c;
    c.netWare = (word & 0xF) == kSystemNetWare;
    c.preOS = word & kOptPreOS;
    // The no-banner bit counts only together with pre-OS; otherwise the choice starts at Yes.
    c.bannerYes = !c.preOS || !(word & kOptNoBanner);
    c.loader = word & kOptNetWareLoader;
    c.writable = word & kOptWritable;
    c.keepUndi = !c.netWare && (word & kOptKeepUndi);
    c.keepBase = !c.netWare && (word & kOptKeepBaseCode);
    return c;
}

// The word carries the system and the dialog's options only. Bits the dialog does not show are
// lost here, and ApplyChange takes them from the context instead.
uint32_t ChangeChoices::ToWord() const {
    uint32_t word = netWare ? kSystemNetWare : kSystemTcpip;
    if (preOS) word |= kOptPreOS;
    if (loader) word |= kOptNetWareLoader;
    if (!bannerYes) word |= kOptNoBanner;
    if (writable) word |= kOptWritable;
    if (keepUndi) word |= kOptKeepUndi;
    if (keepBase) word |= kOptKeepBaseCode;
    return word;
}

// A pre-OS image needs the loader, and keeping the base code means keeping
// UNDI, which it sits on.
void ChangeChoices::SetPreOS(bool yes) {
    preOS = yes;
    if (yes) loader = true;
}

// Counterpart of SetPreOS: pre-OS cannot stay on once the loader is off.
void ChangeChoices::SetLoader(bool yes) {
    loader = yes;
    if (!yes) preOS = false;
}

void ChangeChoices::SetKeepUndi(bool yes) {
    keepUndi = yes;
    if (!yes) keepBase = false;
}

void ChangeChoices::SetKeepBase(bool yes) {
    keepBase = yes;
    if (yes) keepUndi = true;
}

// openedWord is the word the dialog started with. System and options are compared with it
// separately, so a setter runs only for the part the user changed, and OK without edits leaves the
// context untouched.
void ApplyChange(ImageContext& context, uint32_t openedWord, uint32_t word) {
    uint32_t system = word & 0xF;
    if (system != (openedWord & 0xF)) context.SetImageSystem(system);
    uint32_t options = word & kDialogOptions;
    if (options != (openedWord & kDialogOptions))
        context.SetImageOptions((context.imageOptions() & ~kDialogOptions) | options);
}

RestrictedChoices RestrictedChoices::FromImage(uint32_t system, uint32_t options) {
    RestrictedChoices c;
    c.enabled = system == kSystemTcpip;
    if (c.enabled) {
        c.keepUndi = options & kOptKeepUndi;
        // A base code bit stored without the UNDI bit is read as off, which matches the rule Apply
        // writes by.
        c.keepBase = c.keepUndi && (options & kOptKeepBaseCode);
    }
    return c;
}

void RestrictedChoices::SetKeepUndi(bool on) {
    keepUndi = on;
    if (!on) keepBase = false;
}

uint32_t RestrictedChoices::Apply(uint32_t options) const {
    options &= ~(kOptKeepUndi | kOptKeepBaseCode);
    if (keepUndi) options |= kOptKeepUndi | (keepBase ? kOptKeepBaseCode : 0);
    return options;
}

// Only an exact capacity matches: 1440 asks for a high density 3.5" disk with icon 11, while 1441
// gets the nonstandard text, icon 9 and false, meaning no floppy can be made.
FloppyChoice FloppyFor(uint32_t capacityKB) {
    struct Kind {
        uint32_t kb;
        const char* name;
        int icon;
    };
    static const Kind kKinds[] = {{360, "low density 5.25", 10},
                                  {720, "low density 3.5", 11},
                                  {1200, "high density 5.25", 10},
                                  {1440, "high density 3.5", 11},
                                  {2880, "quad density 3.5", 11}};
    for (const Kind& k : kKinds)
        if (k.kb == capacityKB)
            return {std::string("Please insert a ") + k.name + "\" disk and select the appropriate drive.", k.icon, true};
    return {"This is a nonstandard image file size.\nYou can not create a floppy disk from this image.", 9, false};
}

}  // namespace imagelib
