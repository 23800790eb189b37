#include "tabeditor/editor_doc.h"

#include "platform/hints.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tabeditor {

namespace {
const EditorSettings kDefaultSettings{};
// Far beyond any bootptab file; keeps a wrong choice (a disk image) from
// filling memory.
constexpr uint64_t kMaxFileSize = 256u << 20;

bool ReadWholeFile(const std::string& path, std::string& out, bool& tooLarge) {
    tooLarge = false;
    // Opening a FIFO for reading waits for a writer, and a device may wait
    // for its medium: only regular files are opened, and without blocking,
    // since the path may be replaced between the check and the open.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        tooLarge = true;
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxFileSize) {
            ::close(fd);
            tooLarge = true;
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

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

std::string DirName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
    out += header.empty() && !firstComment.empty() ? std::string("#") : WithLineEnds(header, eol);
    out += eol;
    out += eol;
    for (int i = 0; i < templates.count(); ++i) out += FormatRecord(templates.At(i), multi, eol);
    out += eol;
    for (int i = 0; i < hosts.count(); ++i) out += FormatRecord(hosts.At(i), multi, eol);
    if (!trailer.empty()) {
        out += WithLineEnds(trailer, eol);
        out += eol;
    }
    out += afterNul_;
    return out;
}

CEditorDoc::DiskState CEditorDoc::StatFile(const std::string& path) {
    DiskState s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.known = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool CEditorDoc::ChangedOnDisk(const std::string& path) const {
    if (!disk_.known || path != path_) return false;
    DiskState now = StatFile(path);
    // A file removed meanwhile holds nothing to lose.
    return now.known && !(now == disk_);
}

void CEditorDoc::RememberDiskState(const std::string& path) { disk_ = StatFile(path); }

bool CEditorDoc::OnOpenDocument(const std::string& path) {
    std::string bytes;
    bool tooLarge = false;
    if (!ReadWholeFile(path, bytes, tooLarge)) {
        if (tooLarge)
            Message("File error:\nThe file " + path + " is too large to be a bootptab file.", MsgIcon::Error);
        else
            Message("File not found:\n" + path, MsgIcon::Error);
        return false;
    }
    if (!ReadText(bytes)) {
        Message("File error:\nThe file " + path + " does not appear to be a text file.", MsgIcon::Error);
        return false;
    }
    path_ = path;
    RememberDiskState(path);
    baseModified_ = false;
    hosts.SetModified(false);
    templates.SetModified(false);
    RefreshTitle();
    if (ui_) ui_->RememberFile(path);
    return true;
}

bool CEditorDoc::OnSaveDocument(const std::string& path) {
    // Two editors on one file must not silently drop each other's changes.
    if (ChangedOnDisk(path) && !(ui_ && ui_->ConfirmOverwriteChanged(path))) return false;

    // Write through a symbolic link to the file it names, not over the link.
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    // The servers reload the file whenever it changes: they must see the old
    // file or the new one, never a part of it. So the text goes to a
    // temporary file beside it, which then replaces the file in one rename.
    std::string dir = DirName(target);
    std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        // The new text is written beside the file: it is the folder that
        // must let this user make a file.
        const int err = errno;
        Message("Unable to save file.\n" + dir + "/: " + std::strerror(err) + priv::AdminGroupHintFor(err),
                MsgIcon::Error);
        return false;
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not ours to give away: the file then belongs to whoever saves it.
        }
    } else {
        ::fchmod(fd, 0644);
    }
    std::string text = WriteText();
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        Message("Unable to save file.\n" + target + ": " + std::strerror(err) + priv::AdminGroupHintFor(err),
                MsgIcon::Error);
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    path_ = path;
    RememberDiskState(path);
    baseModified_ = false;
    hosts.SetModified(false);
    templates.SetModified(false);
    RefreshTitle();
    return true;
}

}  // namespace tabeditor
