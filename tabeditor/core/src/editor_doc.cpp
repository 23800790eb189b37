#include "tabeditor/editor_doc.h"

#include "doc_file.h"
#include "platform/hints.h"

#include <cerrno>
#include <sys/stat.h>

namespace tabeditor {

namespace {
const EditorSettings kDefaultSettings{};
// Far beyond any bootptab file; keeps a wrong choice (a disk image) from
// filling memory.
constexpr uint64_t kMaxFileSize = 256u << 20;

// The text with every line end (LF, or CR LF) as `eol`.
std::string WithLineEnds(std::string_view text, std::string_view eol) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n')
            out += eol;
        else
            out += text[i];
    }
    return out;
}

}  // namespace

CEditorDoc::CEditorDoc(EditorUi* ui, const EditorSettings* settings)
    : ui_(ui), settings_(settings), lf_(this->settings().lf != 0) {
    hosts.SetOwner(this);
    templates.SetOwner(this);
}

const EditorSettings& CEditorDoc::settings() const { return settings_ ? *settings_ : kDefaultSettings; }

void CEditorDoc::Message(const std::string& text, MsgIcon icon, int helpContext) const {
    if (ui_) ui_->Message(text, icon, helpContext, kProgramName);
}

bool CEditorDoc::IsModified() const { return baseModified_ || hosts.modified() || templates.modified(); }

void CEditorDoc::SetTitle(std::string_view) {
    title_ = path_;
    if (IsModified()) title_ += " [modified]";
    if (ui_) ui_->TitleChanged(title_);
}

void CEditorDoc::SetHeaderFromEdit(std::string_view text) {
    std::string comment = CommentForm(text);
    while (!comment.empty() && comment.back() == '\n') comment.pop_back();
    std::string crlf;
    for (char c : comment) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    if (crlf == header) return;
    header = std::move(crlf);
    baseModified_ = true;
    RefreshTitle();
}

void CEditorDoc::DeleteContents() {
    header.clear();
    trailer.clear();
    afterNul_.clear();
    hosts.Clear();
    templates.Clear();
    RefreshTitle();
}

bool CEditorDoc::OnNewDocument() {
    DeleteContents();
    lf_ = settings().lf != 0;
    path_.clear();
    disk_ = {};
    baseModified_ = false;
    hosts.Clear();
    templates.Clear();
    RefreshTitle();
    return true;
}

void CEditorDoc::FillTemplateCombo(std::vector<std::string>& combo) const {
    for (int i = 0; i < templates.count(); ++i) combo.push_back(templates.GetName(i));
}

bool CEditorDoc::ReadText(std::string_view bytes) {
    if (bytes.empty()) {
        DeleteContents();
        lf_ = settings().lf != 0;
        return true;
    }
    std::string text = NormaliseBootptabText(bytes);
    if (text.empty()) return false;
    DeleteContents();
    const size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos || (bytes[end] == '\r' && end + 1 == bytes.size()))
        lf_ = settings().lf != 0;
    else
        lf_ = bytes[end] == '\n' || bytes[end + 1] != '\n';
    SplitBootptabText(text);

    // The servers stop reading at a NUL byte, and so does the editor; what
    // follows it is kept as it stands and written back behind the entries.
    size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos && bytes.find_first_not_of('\0', nul) != std::string_view::npos) {
        afterNul_.assign(bytes.substr(nul));
        Message("Warning:\nThe file contains a NUL byte. The text after it is not read; it is kept "
                "unchanged at the end of the file when the file is saved.",
                MsgIcon::Warning);
    }
    hosts.SetModified(false);
    templates.SetModified(false);
    return true;
}

void CEditorDoc::SplitBootptabText(std::string_view text) {
    auto nextLine = [&](size_t pos) {
        size_t lf = text.find('\n', pos);
        return lf == std::string_view::npos ? text.size() : lf + 1;
    };
    auto skipEmpty = [&](size_t pos) {
        while (pos < text.size() && text[pos] == '\n') ++pos;
        return pos;
    };
    auto withoutLastLf = [](std::string_view s) {
        if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
        return s;
    };

    size_t pos = skipEmpty(0);
    if (pos < text.size() && text[pos] == '#') {
        size_t end = pos;
        while (end < text.size() && text[end] == '#') end = nextLine(end);
        for (char c : withoutLastLf(text.substr(pos, end - pos))) {
            if (c == '\n') header += '\r';
            header += c;
        }
        pos = skipEmpty(end);
    }

    BootRecord record;
    while (pos < text.size()) {
        std::string_view description;
        if (text[pos] == '#') {
            size_t end = pos;
            while (end < text.size() && (text[end] == '#' || text[end] == '\n')) end = nextLine(end);
            description = withoutLastLf(text.substr(pos, end - pos));
            pos = end;
            if (pos >= text.size()) {
                // Comments after the last entry: kept, and written back at the end.
                while (!description.empty() && description.back() == '\n') description.remove_suffix(1);
                trailer.assign(description);
                break;
            }
        }
        size_t end = nextLine(pos);
        std::string_view line = withoutLastLf(text.substr(pos, end - pos));
        LineKind kind = ParseBootptabLine(line, record, ui_);
        record.description.assign(description);
        if (kind == LineKind::Host)
            hosts.Append(record);
        else if (kind == LineKind::Template)
            templates.Append(record);
        pos = skipEmpty(end);
    }
}

std::string CEditorDoc::WriteText() const {
    const std::string_view eol = lf_ ? "\n" : "\r\n";
    const bool multi = settings().singleFormat != 0;
    std::string out;
    // A file that begins with a comment begins with its header; when there is
    // no header but the first entry has a description, a lone "#" stands in
    // for the header so that the description stays with its entry.
    std::string firstComment;
    if (templates.count() > 0)
        firstComment = templates.At(0).description;
    else if (hosts.count() > 0)
        firstComment = hosts.At(0).description;
    else
        firstComment = trailer;
    // An empty line follows the header and the templates; a part that is
    // empty takes no line, so a file without a header begins with its first
    // entry.
    const std::string top = header.empty() && !firstComment.empty() ? std::string("#") : WithLineEnds(header, eol);
    if (!top.empty()) {
        out += top;
        out += eol;
        out += eol;
    }
    for (int i = 0; i < templates.count(); ++i) out += FormatRecord(templates.At(i), multi, eol);
    if (templates.count() > 0 && hosts.count() > 0) out += eol;
    for (int i = 0; i < hosts.count(); ++i) out += FormatRecord(hosts.At(i), multi, eol);
    if (!trailer.empty()) {
        out += WithLineEnds(trailer, eol);
        out += eol;
    }
    // What followed a NUL byte is kept behind the text. A file whose text
    // before it is empty still begins with a line end, since text that
    // begins with a NUL does not read as a bootptab.
    if (out.empty() && !afterNul_.empty()) out += eol;
    out += afterNul_;
    return out;
}

CEditorDoc::DiskState CEditorDoc::StateOf(const struct stat& st) {
    DiskState s;
    s.known = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool CEditorDoc::ChangedOnDisk(const std::string& path, const docfile::Place& place) const {
    // A file removed meanwhile holds nothing to lose.
    if (!disk_.known || path != path_ || !place.exists()) return false;
    return !(StateOf(place.st()) == disk_);
}

bool CEditorDoc::OnOpenDocument(const std::string& path) {
    // Each failure says why; a name with nothing behind it is the plain
    // "File not found".
    auto failed = [&](const docfile::Failure& failure) {
        if (failure.err == ENOENT || failure.err == ENOTDIR)
            Message("File not found:\n" + path, MsgIcon::Error);
        else if (failure.err == EFBIG)
            Message("File error:\nThe file " + path + " is too large to be a bootptab file.", MsgIcon::Error);
        else
            Message("File error:\n" + failure.where + ": " + failure.why, MsgIcon::Error);
        return false;
    };
    docfile::Place place;
    std::string bytes;
    struct stat st {};
    if (docfile::Failure failure = docfile::Locate(path, place)) return failed(failure);
    if (docfile::Failure failure = docfile::Read(place, bytes, st, kMaxFileSize)) return failed(failure);
    if (!ReadText(bytes)) {
        Message("File error:\nThe file " + path + " does not appear to be a text file.", MsgIcon::Error);
        return false;
    }
    path_ = path;
    disk_ = StateOf(st);
    baseModified_ = false;
    hosts.SetModified(false);
    templates.SetModified(false);
    RefreshTitle();
    if (ui_) ui_->RememberFile(path);
    return true;
}

bool CEditorDoc::OnSaveDocument(const std::string& path) {
    auto failed = [&](const docfile::Failure& failure) {
        Message("Unable to save file.\n" + failure.where + ": " + failure.why + priv::AdminGroupHintFor(failure.err),
                MsgIcon::Error);
        return false;
    };
    // The file itself is what a link names, where a link may be followed
    // (doc_file.h); the servers reload the file whenever it changes, so the
    // new text replaces it in one rename and they see the old file or the
    // new one, never a part of it.
    docfile::Place place;
    if (docfile::Failure failure = docfile::Locate(path, place)) return failed(failure);
    if (docfile::Failure failure = docfile::NotAFile(place)) return failed(failure);
    // Two editors on one file must not silently drop each other's changes.
    if (ChangedOnDisk(path, place) && !(ui_ && ui_->ConfirmOverwriteChanged(path))) return false;
    struct stat made {};
    if (docfile::Failure failure = docfile::Replace(place, WriteText(), &made)) return failed(failure);
    path_ = path;
    disk_ = StateOf(made);
    baseModified_ = false;
    hosts.SetModified(false);
    templates.SetModified(false);
    RefreshTitle();
    return true;
}

}  // namespace tabeditor
