// What a log or event file may be: a regular file, made when missing; never
// a link, a FIFO or a folder, and the attempt never blocks.
#include "platform/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/evlog.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogFileOpen : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/logfile." + std::to_string(getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ + "/target") << "precious\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(LogFileOpen, OnlyARegularFileIsOpened) {
    const std::string fifo = dir_ + "/fifo", read = dir_ + "/read-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(read.c_str(), 0644), 0);
    // A FIFO with a reader opens without waiting; its type refuses it.
    const int reader = open(read.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_symlink(dir_ + "/target", dir_ + "/link");
    std::filesystem::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
    std::filesystem::create_directory(dir_ + "/folder");

    const struct { const char* name; int error; } refused[] = {
        {"link", ELOOP}, {"dangling", ELOOP}, {"fifo", ENXIO}, {"read-fifo", EINVAL}, {"folder", EISDIR},
        {"missing/x.log", ENOENT},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        int error = 0;
        EXPECT_EQ(logfile::OpenForAppend(dir_ + "/" + c.name, error), -1);
        EXPECT_EQ(error, c.error);
    }
    close(reader);
    EXPECT_EQ(Slurp(dir_ + "/target"), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/nowhere"));
    EXPECT_EQ(logfile::ReasonText(ELOOP), "it is a symbolic link");
    EXPECT_EQ(logfile::ReasonText(ENXIO), "it is not a regular file");

    // A missing file is made; an existing one is appended to.
    for (const char* line : {"one\n", "two\n"}) {
        int error = -1;
        const int fd = logfile::OpenForAppend(dir_ + "/new.log", error);
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(error, 0);
        ASSERT_EQ(write(fd, line, 4), 4);
        close(fd);
    }
    EXPECT_EQ(Slurp(dir_ + "/new.log"), "one\ntwo\n");
}

// A new log takes its mode from the umask (and a folder's default ACL), not
// from a fixed 0644: a log that a group shares stays writable by the group.
TEST_F(LogFileOpen, ANewLogIsLeftToTheUmask) {
    for (mode_t mask : {mode_t{002}, mode_t{022}}) {
        const std::string path = dir_ + "/umask" + std::to_string(mask) + ".log";
        const mode_t old = umask(mask);
        int error = 0;
        const int fd = logfile::OpenForAppend(path, error);
        umask(old);
        ASSERT_GE(fd, 0) << error;
        close(fd);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << path;
    }
}

TEST_F(LogFileOpen, EventFileThatIsALinkOrAFifoIsLeftAlone) {
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(dir_ + "/target", dir_ + "/link");
    for (const char* name : {"fifo", "link"}) {
        setenv("OVALGATE_EVENTLOG", (dir_ + "/" + name).c_str(), 1);
        // Returns at once: a FIFO without a reader would block a plain open.
        evlog::Report("LogFileTest", 0x40000001, evlog::Type::Information, "not written");
    }
    unsetenv("OVALGATE_EVENTLOG");
    EXPECT_EQ(Slurp(dir_ + "/target"), "precious\n");
}

}  // namespace
