/*
 * Gives the tests real files, real tools and a scripted user. RunTool starts the external
 * programs, and MakeVolume, FsckVolume and Mtype are built on it. A volume that cannot be made
 * throws, while the checking helpers record a test failure and go on. File contents travel as
 * whole byte vectors through ReadFile and WriteFile, so a test can compare an image before and
 * after a change.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace imagelib::test {

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/imagelib-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// No shell is involved, so paths need no quoting. argv must name at least the program. A program
// that cannot start and one ended by a signal both give status -1.
RunResult RunTool(const std::vector<std::string>& argv) {
    // mtools checks that a volume's size fits a known diskette geometry;
    // extended-capacity volumes do not.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the read loop below would never see end of file.
    // Reading to the end before waitpid also keeps a child with much output from blocking on a
    // full pipe.
    close(pipefd[1]);
    RunResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
    close(pipefd[0]);
    // Without a child, pid was never set and there is nothing to wait for.
    if (rc != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void MakeVolume(const std::string& path, VolumeKind kind) {
    std::vector<std::string> argv;
    switch (kind) {
        case VolumeKind::Floppy144: argv = {"mkfs.fat", "-C", path, "1440"}; break;
        case VolumeKind::Floppy720: argv = {"mkfs.fat", "-C", path, "720"}; break;
        // The extended-capacity geometry: one reserved sector, 240 root
        // entries, 48 sectors per track, 16016 or 32032 sectors.
        case VolumeKind::Extended8MB:
            // The size is in 1 KB blocks, so 8008 means 16016 sectors. The -a option turns off
            // alignment, which could otherwise change the layout asked for.
            argv = {"mkfs.fat", "-a", "-C", "-F", "12", "-s", "8", "-r", "240", "-R", "1", "-f", "2", "-g", "2/48",
                    path, "8008"};
            break;
        case VolumeKind::Extended16MB:
            // Twice the sectors with twice the cluster size: 32032 / 16 and 16016 / 8 are both
            // 2002, which keeps the cluster count within FAT12's range.
            argv = {"mkfs.fat", "-a", "-C", "-F", "12", "-s", "16", "-r", "240", "-R", "1", "-f", "2", "-g", "2/48",
                    path, "16016"};
            break;
    }
    RunResult r = RunTool(argv);
    if (r.status != 0) throw std::runtime_error("mkfs.fat failed: " + r.output);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    // In one read: a byte-wise copy is slow in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> data(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    data.resize(size_t(in.gcount()));
    return data;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The same seed gives the same bytes in each run, and a shorter pattern is the start of a longer
// one. Bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
std::vector<uint8_t> Pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = uint8_t(x >> 16);
    }
    return out;
}

std::string FsckVolume(const std::string& image, uint64_t offset, int* status) {
    std::vector<uint8_t> data = ReadFile(image);
    std::string copy = image + ".fsck";
    // The offset is capped at the file's size, so one past the end gives an empty copy instead of
    // an invalid range.
    WriteFile(copy, std::vector<uint8_t>(data.begin() + std::ptrdiff_t(std::min<uint64_t>(offset, data.size())),
                                         data.end()));
    RunResult r = RunTool({"fsck.fat", "-n", copy});
    std::filesystem::remove(copy);
    *status = r.status;
    return r.output;
}

std::string MtoolsImage(const std::string& image, uint64_t offset) {
    return offset ? image + "@@" + std::to_string(offset) : image;
}

void ExpectFsckClean(const std::string& image, uint64_t offset) {
    int status = -1;
    std::string out = FsckVolume(image, offset, &status);
    EXPECT_EQ(status, 0) << out;
}

std::vector<uint8_t> Mtype(const std::string& image, uint64_t offset, const std::string& name) {
    RunResult r = RunTool({"mtype", "-i", MtoolsImage(image, offset), "::" + name});
    EXPECT_EQ(r.status, 0) << r.output;
    // The tool's error output is in the same string, so a warning would show up as wrong file
    // content.
    return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

void ScriptedUi::ShowMessage(std::string_view caption, std::string_view text, Icon) {
    messages.push_back(std::string(caption) + "|" + std::string(text));
}

Answer ScriptedUi::Ask(std::string_view caption, std::string_view text, Icon, Buttons buttons) {
    questions.push_back(std::string(caption) + "|" + std::string(text));
    // A queued answer is returned whatever buttons were offered, and unused answers stay for the
    // next question.
    if (!answers.empty()) {
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

}  // namespace imagelib::test
