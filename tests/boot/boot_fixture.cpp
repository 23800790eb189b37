// Makes the files of the whole-boot tests with the image library:
//
//   ovg-boot-fixture image VOLUME OUTPUT tcpip|netware [OPTIONS]
//       a boot image from a FAT12 diskette volume: a TCP/IP image with its
//       code header and the image options OPTIONS (a number, 0x100 writable
//       for example), or a NetWare image with its image loader
//   ovg-boot-fixture menu OUTPUT WAIT DEFAULT PATH TITLE [DESCRIPTION IMAGE]...
//       a menu boot file with those entries, their images in folder PATH: a TCP/IP menu when OUTPUT ends
//       in .mnu, a NetWare menu for .mlt, a PXE menu otherwise
//   ovg-boot-fixture keep MENU ENTRY none|undi|base
//       a PXE menu entry's keep boxes set as the entry dialog's OK sets them
//   ovg-boot-fixture local-boot MENU 0|1|2
//       a TCP/IP or NetWare menu's local boot method (Auto, INT 18h, INT 19h)
//       set as the Options page sets it
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_io.h"
#include "imagelib/image.h"
#include "imagelib/menu.h"
#include "imagelib/menu_editor.h"

namespace {

using bootfixture::ConsoleUi;
using bootfixture::CopyFile;

int MakeImage(const char* volume, const char* output, const std::string& kind, uint32_t options) {
    if (!CopyFile(volume, output)) {
        std::fprintf(stderr, "cannot copy %s to %s\n", volume, output);
        return 1;
    }
    ConsoleUi ui;
    imagelib::ImageContext image(&ui);
    if (image.OpenImage(output) != 0) {
        std::fprintf(stderr, "%s is not a usable diskette volume\n", volume);
        return 1;
    }
    int rc = 0;
    if (kind == "netware") {
        rc = image.SetImageOptions(imagelib::kOptNetWareLoader);
    } else {
        rc = kind == "tcpip" ? image.SetImageSystem(imagelib::kSystemTcpip) : 2;
        if (rc == 0 && options != 0) rc = image.SetImageOptions(options);
    }
    image.CloseImage();
    if (rc != 0) std::fprintf(stderr, "cannot make a %s image (%d)\n", kind.c_str(), rc);
    return rc == 0 ? 0 : 1;
}

int MakeMenu(int argc, char** argv) {
    MultiRecord record{};
    record.cbSize = sizeof record;
    std::string name = argv[2];
    std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
    record.menuType = extension == ".mnu" ? imagelib::kMenuTcpip : extension == ".mlt" ? imagelib::kMenuNetWare
                                                                                       : imagelib::kMenuPxe;
    char fileName[256] = {};
    std::snprintf(fileName, sizeof fileName, "%s", argv[2]);
    record.fileName = fileName;
    record.waitSeconds = uint32_t(std::stoul(argv[3]));
    record.defaultEntry = uint32_t(std::stoul(argv[4]));
    std::snprintf(record.path, sizeof record.path, "%s", argv[5]);
    std::snprintf(record.title, sizeof record.title, "%s", argv[6]);
    for (int i = 7; i + 1 < argc && record.entryCount < imagelib::kMenuEntries; i += 2, ++record.entryCount) {
        std::snprintf(record.descriptions[record.entryCount], imagelib::kMenuText, "%s", argv[i]);
        std::snprintf(record.imageNames[record.entryCount], imagelib::kMenuText, "%s", argv[i + 1]);
    }
    if (record.entryCount == 0) {
        std::fprintf(stderr, "a menu needs at least one entry\n");
        return 2;
    }
    ConsoleUi ui;
    imagelib::MenuContext menu(&ui);
    int rc = menu.CreateMenu(record);
    if (rc != 0) std::fprintf(stderr, "cannot create the menu file %s (%d)\n", argv[2], rc);
    return rc == 0 ? 0 : 1;
}

// The menu editor without windows: only its rules are used here.
class NoDialogs : public imagelib::MenuEditorDialogs {
public:
    bool EditEntry(size_t) override { return false; }
    std::optional<std::string> SaveMenuFile(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> ChooseImageFile(const std::string&) override { return {}; }
    std::optional<std::string> ChooseFolder(const std::string&) override { return {}; }
    int ViewImage(const std::string&) override { return -5; }
};

// Opens a menu file in the editor, lets `change` edit it, saves it.
int EditMenu(const char* path, const std::function<bool(imagelib::MenuEditor&)>& change) {
    ConsoleUi ui;
    NoDialogs dialogs;
    imagelib::MenuContext menu(&ui);
    menu.SetPath(path);
    int rc = menu.OpenMenu();
    if (rc == 0) {
        imagelib::MenuEditor editor(menu, ui, dialogs);
        rc = change(editor) ? menu.SaveMenu() : 2;
    }
    menu.CloseFile();
    if (rc != 0) std::fprintf(stderr, "cannot change the menu file %s (%d)\n", path, rc);
    return rc == 0 ? 0 : 1;
}

int SetKeep(const char* path, size_t entry, const std::string& keep) {
    return EditMenu(path, [&](imagelib::MenuEditor& editor) {
        imagelib::MenuEntryFields fields = editor.LoadEntry(entry);
        fields.keepUndi = keep == "undi";
        fields.keepBase = keep == "base";
        return editor.type() == imagelib::kMenuPxe && entry < editor.count() && editor.StoreEntry(entry, fields);
    });
}

int SetLocalBoot(const char* path, int method) {
    return EditMenu(path, [&](imagelib::MenuEditor& editor) {
        imagelib::MenuOptions options = editor.LoadOptions();
        options.localBoot = method;
        editor.StoreOptions(options);
        return editor.LocalBootShown();
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "keep") == 0) return SetKeep(argv[2], std::stoul(argv[3]), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "local-boot") == 0) return SetLocalBoot(argv[2], std::stoi(argv[3]));
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "image") == 0)
        return MakeImage(argv[2], argv[3], argv[4], argc == 6 ? uint32_t(std::stoul(argv[5], nullptr, 0)) : 0);
    if (argc >= 9 && std::strcmp(argv[1], "menu") == 0) return MakeMenu(argc, argv);
    std::fprintf(stderr,
                 "usage: %s image VOLUME OUTPUT tcpip|netware [OPTIONS]\n"
                 "       %s menu OUTPUT WAIT DEFAULT PATH TITLE DESCRIPTION IMAGE [DESCRIPTION IMAGE]...\n"
                 "       %s keep MENU ENTRY none|undi|base\n"
                 "       %s local-boot MENU 0|1|2\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
