#include "imageeditor/library.h"

#include <dlfcn.h>

namespace imageeditor {

KsLibrary::~KsLibrary() {
    if (handle_) ::dlclose(handle_);
}

bool KsLibrary::Load(const std::string& file, std::string& error) {
    // Once loaded it stays for the process's life: the library keeps
    // windows, a global image context and Qt state that must not vanish
    // under the program.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : file;
        return false;
    }
    auto find = [&](const char* name) {
        void* p = ::dlsym(handle, name);
        if (!p && error.empty()) error = file + ": " + name + " is missing";
        return p;
    };
    error.clear();
    void* ver = find("KSIMGVer");
    void* create = find("KSCreateImage");
    void* multi = find("KSCreateMulti");
    void* view = find("KSViewImage");
    if (!ver || !create || !multi || !view) {
        ::dlclose(handle);
        return false;
    }
    if (handle_) ::dlclose(handle_);
    handle_ = handle;
    imgVer_ = reinterpret_cast<int32_t (*)()>(ver);
    createImage_ = reinterpret_cast<int32_t (*)(CreateImageRecord*)>(create);
    createMulti_ = reinterpret_cast<int32_t (*)(MultiRecord*)>(multi);
    viewImage_ = reinterpret_cast<int32_t (*)(ViewImageRecord*)>(view);
    return true;
}

}  // namespace imageeditor
