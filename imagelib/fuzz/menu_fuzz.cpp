// Menu boot files from arbitrary bytes: identification, version check with
// upgrade or conversion, checksum, the copy into a record and back, and the
// save steps. Whatever the bytes, nothing is read or written outside the
// buffer and the record, and a saved block always sums to zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imagelib/menu.h"

namespace {

class Answering : public imagelib::UserInterface {
public:
    explicit Answering(bool agree) : agree_(agree) {}
    void ShowMessage(std::string_view, std::string_view, imagelib::Icon) override {}
    imagelib::Answer Ask(std::string_view, std::string_view, imagelib::Icon, imagelib::Buttons) override {
        return agree_ ? imagelib::Answer::Ok : imagelib::Answer::Cancel;
    }

private:
    bool agree_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace imagelib;
    Answering ui(size > 0 && (data[size - 1] & 1));
    MenuContext menu(&ui);
    if (menu.LoadMenuBytes(data, size) != 0) return 0;
    if (menu.length() > kMenuBufferSize) abort();
    MultiRecord record{};
    record.cbSize = sizeof record;
    menu.CopyToRecord(record);
    if (record.entryCount > kMenuEntries) abort();
    if (strnlen(record.title, sizeof record.title) == sizeof record.title) abort();
    menu.FillMenu(record);
    menu.FinishBlock();
    if (MenuBlockSum(menu.block()) != 0) abort();
    return 0;
}
