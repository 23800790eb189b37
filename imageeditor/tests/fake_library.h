// An image library double: records what each call received (the record's
// size and its name buffer) and answers with queued results; a create call
// that succeeds leaves `createdFile` in the name buffer, as the library's
// dialogs do.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "imageeditor/library.h"

namespace imageeditor::testing {

class FakeLibrary : public ImageLibrary {
public:
    struct Call {
        std::string function;
        uint32_t cbSize;
        KSWindow owner;
        uint32_t kind;  // system or menu type
        std::string fileName;
    };
    uint32_t version = KS_VERSION;
    std::deque<int32_t> results;
    std::string createdFile;
    std::vector<Call> calls;

    uint32_t Version() override { return version; }
    int32_t CreateImage(CreateImageRecord* r) override {
        calls.push_back({"KSCreateImage", r->cbSize, r->hwndOwner, r->system, r->fileName});
        return Created(r->fileName);
    }
    int32_t CreateMulti(MultiRecord* r) override {
        calls.push_back({"KSCreateMulti", r->cbSize, r->hwndOwner, r->menuType, r->fileName});
        EXPECT_EQ(r->entryCount, 0u);
        return Created(r->fileName);
    }
    int32_t ViewImage(ViewImageRecord* r) override {
        calls.push_back({"KSViewImage", r->cbSize, r->hwndOwner, r->helpMessage, r->fileName});
        return Next();
    }

private:
    int32_t Next() {
        if (results.empty()) return 0;
        int32_t r = results.front();
        results.pop_front();
        return r;
    }
    int32_t Created(char* buffer) {
        int32_t r = Next();
        if (r == 0 && !createdFile.empty()) std::strncpy(buffer, createdFile.c_str(), 255);
        return r;
    }
};

}  // namespace imageeditor::testing
