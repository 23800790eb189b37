// Whatever the reader makes of a file, the editor writes a file that reads
// back to the same records, in each output form.
#include "tabeditor/editor_doc.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tabeditor;

namespace {

void Same(const CRecordList& a, const CRecordList& b) {
    if (a.count() != b.count()) std::abort();
    for (int i = 0; i < a.count(); ++i)
        if (!(a.At(i) == b.At(i))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    EditorSettings settings;
    // The first byte picks the output form, so every input is tried in one.
    if (size > 0) {
        settings.lf = data[0] & 1;
        settings.singleFormat = (data[0] >> 1) & 1;
    }
    CEditorDoc first(nullptr, &settings);
    if (!first.ReadText(bytes)) return 0;
    first.SetLineEnd(settings.lf);
    std::string written = first.WriteText();
    CEditorDoc second(nullptr, &settings);
    if (!second.ReadText(written)) std::abort();
    Same(first.hosts, second.hosts);
    Same(first.templates, second.templates);
    if (second.WriteText() != written) std::abort();

    // The lists' own operations on what was read.
    first.hosts.Sort(static_cast<int>(size % 7), size & 1);
    first.templates.Sort(static_cast<int>(size % 4), size & 2);
    (void)first.hosts.NextFreeIp();
    return 0;
}
