// Pieces shared by the tools that make the whole-boot tests' files: a user
// interface that prints the library's messages and answers its questions No,
// and a whole-file copy.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "imagelib/image.h"

namespace bootfixture {

class ConsoleUi final : public imagelib::UserInterface {
public:
    void ShowMessage(std::string_view caption, std::string_view text, imagelib::Icon) override {
        std::fprintf(stderr, "%.*s: %.*s\n", int(caption.size()), caption.data(), int(text.size()), text.data());
    }
    imagelib::Answer Ask(std::string_view caption, std::string_view text, imagelib::Icon,
                         imagelib::Buttons) override {
        ShowMessage(caption, text, imagelib::Icon::Question);
        return imagelib::Answer::No;
    }
};

inline bool CopyFile(const char* from, const char* to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace bootfixture
