// Menu boot files (.mnu TCP/IP, .mlt NetWare, .pxe PXE): a small real-mode
// program from a built-in template per type, with the menu's content in one
// checksummed 2225-byte block inside it. Files are told apart by content,
// never by extension, and are at most 8192 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagelib/image.h"
#include "imagewright.h"

namespace imagelib {

inline constexpr uint32_t kMenuTcpip = 1, kMenuNetWare = 2, kMenuPxe = 4;
inline constexpr size_t kMenuBufferSize = 8192;
inline constexpr size_t kMenuBlockSize = 2225;
inline constexpr size_t kMenuEntries = 16;
inline constexpr size_t kMenuText = 64;

// Offsets inside the menu data block.
namespace menu_block {
inline constexpr size_t kVersion = 0, kBuild = 2, kChecksum = 4, kWait = 5, kCount = 7, kDefault = 9, kWidth = 11,
                        kColours = 13, kTitle = 17, kPath = 81, kDescriptions = 145, kImageNames = 1169,
                        kLocalBoot = 2193, kEntryFlags = 2193;
}

// The built-in template of a menu type (size in *size); null for other types.
const uint8_t* MenuTemplate(uint32_t type, size_t* size);
// The byte sum of a block modulo 256 (0 for a good block).
uint8_t MenuBlockSum(const uint8_t* block);

class MenuContext;

// The menu editor's sheets, where a window can be shown.
class MenuSheets {
public:
    virtual ~MenuSheets() = default;
    // Builds a new menu; true when the user saved and chose a file name
    // (left as the context's path).
    virtual bool CreateSheet(MenuContext& menu, void* owner) = 0;
    // Shows and edits an open menu file; true when closed with OK.
    virtual bool ViewSheet(MenuContext& menu) = 0;
};

// One menu boot file for the length of one call.
class MenuContext {
public:
    explicit MenuContext(UserInterface* ui = nullptr, MenuSheets* sheets = nullptr);
    ~MenuContext();
    MenuContext(const MenuContext&) = delete;
    MenuContext& operator=(const MenuContext&) = delete;

    // Results: 0, -2 too long, -3 cannot be created, -4 cancelled, -5 missing
    // or not openable, -6 not a menu file or version refused, -18 menu type,
    // -19 bad checksum.
    int CreateMenu(MultiRecord& record);
    int ReadMenu(MultiRecord& record);
    // Shows the View sheet on a menu file and saves it after OK; 0 also when
    // the sheet was cancelled.
    int ViewMenu(const std::string& path);

    void SetPath(const std::string& path);
    int OpenMenu();  // leaves the file open on success
    // Steps of OpenMenu after the file is read: identify, check the version
    // (upgrading or converting after asking), verify the checksum, strip the title.
    int LoadMenuBytes(const uint8_t* data, size_t size);
    int SaveMenu();  // through the open file; 0
    void CloseFile();

    void FillMenu(const MultiRecord& record);
    void CopyToRecord(MultiRecord& record) const;
    // Width, centred title and checksum, as saving sets them.
    void FinishBlock();
    bool CheckMenuVersion();
    void UpgradeMenu();
    int ConvertOldMulti();  // 1 converted, 0 not the old format, -1 a broken old file

    const uint8_t* buffer() const { return buffer_; }
    size_t length() const { return length_; }
    uint32_t type() const { return type_; }
    const uint8_t* block() const { return buffer_ + blockOffset_; }
    uint8_t* block() { return buffer_ + blockOffset_; }
    const std::string& path() const { return path_; }
    // The folder of the path (with its trailing '/'): where the editor's
    // file dialogs start.
    const std::string& folder() const { return folder_; }
    void SetFolder(const std::string& folder) { folder_ = folder; }

private:
    void Show(const char* caption, const std::string& text);
    bool WriteNewFile();
    void Start(uint32_t type);

    UserInterface* ui_;
    MenuSheets* sheets_;
    std::string path_;
    std::string folder_;
    int fd_ = -1;
    uint8_t* buffer_;
    size_t length_ = 0;
    size_t blockOffset_ = 0;
    uint32_t type_ = 0;
};

}  // namespace imagelib
