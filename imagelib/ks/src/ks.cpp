// The exported KS functions of libimagewright.so.
//
// The library keeps one image context for KSOpenImage, KSAddFiles,
// KSCloseImage and KSCreateImage; it lives from the library's load to its
// unload. Questions and messages go to the library's dialogs when a window
// can be shown; without them, message boxes go to standard error and every
// question gets its negative answer (No, Cancel), so nothing is replaced or
// continued that nobody agreed to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/create.h"
#include "imagelib/image.h"
#include "imagelib/menu.h"
#include "imagelib/replace.h"
#include "imagelib/sources.h"
#include "imagewright.h"
#include "ks_dialogs.h"
#include "ks_menu_dialogs.h"

#define KS_EXPORT extern "C" __attribute__((visibility("default")))

namespace imagelib {
namespace {

constexpr uint32_t kLibraryProgressMessage = 1034;
constexpr size_t kMaxListEntries = 65536;
constexpr size_t kMaxHostPath = 4096;

class StderrUi : public UserInterface {
public:
    void ShowMessage(std::string_view caption, std::string_view text, Icon) override {
        std::fprintf(stderr, "imagewright: %.*s: %.*s\n", int(caption.size()), caption.data(), int(text.size()),
                     text.data());
    }
    Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) override {
        ShowMessage(caption, text, icon);
        return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
    int AskWithButtons(std::string_view caption, std::string_view text, Icon icon,
                       const std::vector<std::string>& labels) override {
        ShowMessage(caption, text, icon);
        return labels.empty() ? 0 : int(labels.size()) - 1;  // the last: Cancel
    }
};

// Progress records go to the caller's progress function with its message
// number, as a window gets a message.
class RecordProgress : public ProgressSink {
public:
    explicit RecordProgress(const CreateImageRecord* record) : record_(record) {}
    void Report(const char* text, unsigned percent) override {
        if (!record_->progressWindow) return;
        KSProgressRecord r{1, text, percent};
        record_->progressWindow(record_->progressMessage, &r);
    }

private:
    const CreateImageRecord* record_;
};

// The library's own progress window while a call runs (none without the dialogs).
ProgressSink* gOwnProgress = nullptr;

void LibraryProgressWindow(uint32_t, const KSProgressRecord* record) {
    if (gOwnProgress && record) gOwnProgress->Report(record->text, record->percent);
}

struct Library {
    StderrUi stderrUi;
    ImageContext context{&stderrUi};
    int32_t application = 0;

    // The dialogs when a window can be shown, else the stand-in; looked up
    // at each call, since the host may make its application at any time.
    UserInterface* Ui() {
        UserInterface* ui = dialogs::Ui();
        return ui ? ui : &stderrUi;
    }
    ImageContext& Context() {
        context.SetUserInterface(Ui());
        return context;
    }
};

Library gLibrary;  // built when the library is loaded, destroyed when it is unloaded

Library& Lib() { return gLibrary; }

// A call made from inside a running operation (through the events its
// progress window lets through) would work on the same context underneath
// it: it is refused as cancelled.
bool Nested() { return dialogs::Busy(); }

// Codes of the engine's own (-30 and below) are I/O failures on the image.
int32_t Exported(int result) { return result <= kIoError ? -5 : result; }

bool FileNameUsable(const char* name) { return name && strnlen(name, 256) < 256; }

}  // namespace
}  // namespace imagelib

using namespace imagelib;

KS_EXPORT int32_t KSIMGVer(void) { return int32_t(KS_VERSION); }

KS_EXPORT int32_t KSSetApplication(int32_t value) {
    Lib().application = value;
    return value;
}

namespace {

// Creation from a record that names the target file.
int32_t CreateFromRecord(CreateImageRecord* record) {
    Library& lib = Lib();
    bool ownWindow = record->progressWindow == nullptr;
    std::unique_ptr<ProgressSink> window;
    if (ownWindow) {
        window = dialogs::OpenProgress("Create Image File", CreatingImageText(record->fileName));
        gOwnProgress = window.get();
        record->progressWindow = LibraryProgressWindow;
        record->progressMessage = kLibraryProgressMessage;
    }
    RecordProgress progress(record);
    lib.context.SetProgress(&progress);
    CreateImageParams params;
    params.fileName = record->fileName;
    params.system = record->system;
    params.imageOptions = record->imageOptions;
    params.sourceDrive = record->sourceDrive;
    params.capacityMB = record->capacityMB;
    int result = lib.Context().CreateImageFile(params);
    lib.context.SetProgress(nullptr);
    if (ownWindow) record->progressWindow = nullptr;
    gOwnProgress = nullptr;
    return Exported(result);
}

}  // namespace

KS_EXPORT int32_t KSCreateImage(CreateImageRecord* record) {
    if (!record || record->cbSize != sizeof(CreateImageRecord)) return -1;
    if (Nested()) return -4;
    Library& lib = Lib();
    lib.Context().CloseImage();
    if (!FileNameUsable(record->fileName)) return -4;
    // An empty name or a folder asks for the details in the create dialog,
    // which creates the image itself; without a window it counts as cancelled.
    size_t length = std::strlen(record->fileName);
    if (length == 0 || record->fileName[length - 1] == '/')
        return dialogs::CreateImageDialog(*record, [](CreateImageRecord& r) { return CreateFromRecord(&r); }) == 1
                   ? 0
                   : -4;
    return CreateFromRecord(record);
}

KS_EXPORT int32_t KSOpenImage(OpenImageRecord* record) {
    if (!record || record->cbSize != sizeof(OpenImageRecord)) return -1;
    if (Nested()) return -4;
    Library& lib = Lib();
    if (lib.Context().IsOpen()) return -20;
    if (!record->imageFile) return -5;
    if (!record->sourceFile) return Exported(lib.context.OpenImage(record->imageFile));

    // The source is opened first and the copy made in a new file beside the
    // image, which replaces it only when complete: a missing or unreadable
    // source, or a source that is the image itself, leaves the image as it was.
    int source = open(record->sourceFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (source < 0 || fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (source >= 0) close(source);
        return -7;
    }
    ReplacementFile copy;
    bool copied = copy.Create(record->imageFile);
    std::vector<uint8_t> block(kWorkBufferSize);
    copied = copied && CopyBytes(source, 0, copy.fd(), 0, uint64_t(st.st_size), block.data(), block.size()) == 0;
    close(source);
    if (!copied || !copy.Commit()) return -5;
    int image = copy.Release();
    lib.context.AttachFile(image, record->imageFile);
    if (lib.context.LoadImage() != 0) {
        lib.context.CloseImage();
        return -6;
    }
    return 0;
}

KS_EXPORT int32_t KSAddFiles(const char* targetDir, const char* fileList) {
    if (Nested()) return -4;
    Library& lib = Lib();
    if (!lib.Context().IsOpen()) return -21;
    std::vector<std::string> list;
    for (const char* p = fileList; p && *p;) {
        size_t n = strnlen(p, kMaxHostPath + 1);
        if (n > kMaxHostPath || list.size() >= kMaxListEntries) return -8;
        list.emplace_back(p, n);
        p += n + 1;
    }
    HostSource host;
    std::string target = targetDir ? std::string(targetDir, strnlen(targetDir, kMaxHostPath)) : std::string();
    std::unique_ptr<ProgressSink> window = dialogs::OpenProgress("Add files", "Adding files to the image");
    lib.context.SetProgress(window.get());
    int result = lib.context.AddFileList(host, target, list);
    lib.context.SetProgress(nullptr);
    return Exported(result);
}

KS_EXPORT int32_t KSCloseImage(void) {
    // Closing the image under a running add would take its file away mid-write.
    if (Nested()) return -4;
    return Lib().context.CloseImage();
}

KS_EXPORT int32_t KSCreateMulti(MultiRecord* record) {
    if (!record || record->cbSize != sizeof(MultiRecord)) return -1;
    if (Nested()) return -4;
    MenuContext menu(Lib().Ui(), dialogs::MenuEditorSheets(Lib().application));
    return menu.CreateMenu(*record);
}

KS_EXPORT int32_t KSReadMulti(MultiRecord* record) {
    if (!record || record->cbSize != sizeof(MultiRecord)) return -1;
    if (Nested()) return -4;
    MenuContext menu(Lib().Ui());
    return menu.ReadMenu(*record);
}

KS_EXPORT int32_t KSViewMulti(const char* path) {
    if (Nested()) return -4;
    if (!FileNameUsable(path)) return -5;
    MenuContext menu(Lib().Ui(), dialogs::MenuEditorSheets(Lib().application));
    return menu.ViewMenu(path);
}

// Files of this size or more are images; smaller ones are menu boot files.
static constexpr off_t kImageMinimumBytes = 10240;

KS_EXPORT int32_t KSViewImage(ViewImageRecord* record) {
    if (!record || record->cbSize != sizeof(ViewImageRecord)) return -1;
    if (Nested()) return -4;
    if (!FileNameUsable(record->fileName)) return 0;
    struct stat st {};
    // A file that does not exist is no error: there is nothing to show.
    if (stat(record->fileName, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (st.st_size >= kImageMinimumBytes) return dialogs::ViewImage(*record, Lib().application);
    return KSViewMulti(record->fileName);
}
