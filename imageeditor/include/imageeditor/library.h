// The image library as the program uses it: four exported KS functions of
// libimagewright.so, loaded at run time so that the version check can refuse
// a library of another version with the program's own message.
#pragma once

#include <cstdint>
#include <string>

#include "imagewright.h"

namespace imageeditor {

class ImageLibrary {
public:
    virtual ~ImageLibrary() = default;
    virtual uint32_t Version() = 0;
    virtual int32_t CreateImage(CreateImageRecord* record) = 0;
    virtual int32_t CreateMulti(MultiRecord* record) = 0;
    virtual int32_t ViewImage(ViewImageRecord* record) = 0;
};

// libimagewright.so through dlopen. A library that lacks one of the
// functions is not loaded.
class KsLibrary : public ImageLibrary {
public:
    KsLibrary() = default;
    ~KsLibrary() override;
    KsLibrary(const KsLibrary&) = delete;
    KsLibrary& operator=(const KsLibrary&) = delete;

    // `file`: a path, or the name of a library the process has loaded. False
    // with the loader's reason in `error`.
    bool Load(const std::string& file, std::string& error);

    uint32_t Version() override { return uint32_t(imgVer_()); }
    int32_t CreateImage(CreateImageRecord* record) override { return createImage_(record); }
    int32_t CreateMulti(MultiRecord* record) override { return createMulti_(record); }
    int32_t ViewImage(ViewImageRecord* record) override { return viewImage_(record); }

private:
    void* handle_ = nullptr;
    int32_t (*imgVer_)() = nullptr;
    int32_t (*createImage_)(CreateImageRecord*) = nullptr;
    int32_t (*createMulti_)(MultiRecord*) = nullptr;
    int32_t (*viewImage_)(ViewImageRecord*) = nullptr;
};

}  // namespace imageeditor
