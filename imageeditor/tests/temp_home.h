// A private home for one test: HOME, XDG_CONFIG_HOME (the user hive lives
// there), XDG_DATA_HOME, empty system folders and an empty machine root
// (OVALGATE_ROOT: the machine's own settings play no part) in a temporary
// folder, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/proc.h"

namespace imageeditor::testing {

class TempHome {
public:
    TempHome() {
        char pattern[] = "/tmp/imagewright-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* d : {"config", "data", "sysdata", "sysconfig", "machine"})
            std::filesystem::create_directories(root_ + "/" + d);
        if (const char* machine = std::getenv("OVALGATE_ROOT")) oldMachine_ = machine;
        setenv("OVALGATE_ROOT", (root_ + "/machine").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ + "/sysdata").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ + "/sysconfig").c_str(), 1);
        if (const char* home = std::getenv("HOME")) oldHome_ = home;
        setenv("HOME", root_.c_str(), 1);
    }
    ~TempHome() {
        setenv("HOME", oldHome_.c_str(), 1);
        if (oldMachine_) setenv("OVALGATE_ROOT", oldMachine_->c_str(), 1);
        else unsetenv("OVALGATE_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& path() const { return root_; }
    std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
    std::string oldHome_ = "/root";
    std::optional<std::string> oldMachine_;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program and returns what it wrote (stdout and stderr); its exit
// status in *status (-1 when it could not be started).
inline std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr) {
    proc::SpawnOptions options;
    options.stderrToOutput = true;
    proc::Result r = proc::SpawnAndWait(argv, true, options);
    if (status) *status = r.error ? -1 : r.exitCode;
    return r.output;
}

// A raw-disk-image program that declares its type only in its desktop
// entry's MimeType= and the folder's mimeinfo.cache: no mimeapps.list
// names it, yet it opens *.img.
inline void InstallMimeTypeOnlyProgram(const TempHome& home) {
    WriteText(home / "sysdata/mime/packages/raw-disk.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-raw-disk-image\">\n"
              "    <comment>Raw disk image</comment>\n    <glob pattern=\"*.img\"/>\n  </mime-type>\n"
              "</mime-info>\n");
    RunTool({"update-mime-database", home / "sysdata/mime"});
    WriteText(home / "sysdata/applications/org.example.DiskWriter.desktop",
              "[Desktop Entry]\nType=Application\nName=Disk Writer\nExec=true %f\n"
              "MimeType=application/x-raw-disk-image;\n");
    WriteText(home / "sysdata/applications/mimeinfo.cache",
              "[MIME Cache]\napplication/x-raw-disk-image=org.example.DiskWriter.desktop;\n");
}

}  // namespace imageeditor::testing
