// A stand-in for the program around the core: records messages and answers
// questions and edit sheets as the test sets them.
#pragma once
#include "tabeditor/boot_record.h"
#include "tabeditor/editor_ui.h"

#include <functional>
#include <string>
#include <vector>

namespace tabeditor::test {

// Each kind of call goes to its own list, so a test sees the order within a kind but not between
// kinds.
struct RecordingUi : EditorUi {
    struct Msg {
        std::string text;
        MsgIcon icon;
        int help;
    };
    std::vector<Msg> messages;
    std::vector<std::string> titles, remembered;
    // Overwriting is refused unless the test sets this; the counter rises either way.
    bool overwrite = false;
    int overwriteAsked = 0;
    std::function<bool(BootRecord&)> editHost, editTemplate;

    void Message(const std::string& text, MsgIcon icon, int help, const std::string&) override {
        messages.push_back({text, icon, help});
    }
    bool ConfirmOverwriteChanged(const std::string&) override {
        ++overwriteAsked;
        return overwrite;
    }
    // An empty std::function would throw when called, so it is tested first and an unset handler
    // counts as a cancelled edit. The handler gets the record by reference and can change it.
    bool EditHost(BootRecord& r) override { return editHost && editHost(r); }
    bool EditTemplate(BootRecord& r) override { return editTemplate && editTemplate(r); }
    void TitleChanged(const std::string& t) override { titles.push_back(t); }
    void RememberFile(const std::string& p) override { remembered.push_back(p); }
};

// Inline, so several test sources can include this header without duplicate definitions.
inline uint32_t Ip(const char* dotted) { return BootRecord::ParseIp(dotted); }

}  // namespace tabeditor::test
