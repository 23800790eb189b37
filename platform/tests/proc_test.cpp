/*
 * Starts real child processes and checks how they receive arguments, environment, session and
 * program, then checks that a lock file has one holder at a time. Spawn returns a pid or a
 * negative errno, while SpawnAndWait returns a result with a positive errno, the exit code or
 * signal and, on request, the output. A child from Spawn is reaped in the background unless
 * callerReaps is set. Files go into fresh temporary directories.
 */
#include "platform/lockfile.h"
#include "platform/proc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(ProcSpawn, ArgumentsArriveLiterally) {
    const std::string hostile = "; rm -rf / && echo $HOME `id` \"'|";
    // printf repeats its format while arguments remain, so each argument shows up in its own
    // brackets, and one split or expanded on the way would change the output.
    auto r = proc::SpawnAndWait({"printf", "[%s]\\n", hostile, "two words"}, true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "[" + hostile + "]\n[two words]\n");
}

TEST(ProcSpawn, ExitStatusSignalAndMissingProgram) {
    EXPECT_EQ(proc::SpawnAndWait({"false"}).exitCode, 1);
    auto killed = proc::SpawnAndWait({"python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"});
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(proc::SpawnAndWait({"/no/such/program"}).error, ENOENT);
    EXPECT_EQ(proc::Spawn({"/no/such/program"}), -ENOENT);
    EXPECT_EQ(proc::Spawn({}), -EINVAL);
}

TEST(ProcSpawn, DetachedChildGetsEnvironmentSessionAndIsReaped) {
    char tmpl[] = "/tmp/ovproc.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string out = std::string(tmpl) + "/out";
    proc::SpawnOptions o;
    o.newSession = true;
    o.nullStdio = true;
    o.logFile = out;
    o.environment = {"OVTEST_VALUE=a b;c"};
    pid_t pid = proc::Spawn({"printenv", "OVTEST_VALUE"}, o);
    ASSERT_GT(pid, 0);
    // Reaped by the background waiter: the pid disappears, no zombie stays.
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        // Signal 0 only probes. A zombie still counts as existing, so ESRCH means the child was
        // reaped as well as finished, and its output file is complete. The loop gives up after
        // about ten seconds.
        gone = kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "a b;c");

    // A new session: the child leads a session of its own.
    o = {};
    // The options were reset first, so the log file no longer takes the output that is to be
    // captured here.
    o.newSession = true;
    auto self = proc::SpawnAndWait({"cat", "/proc/self/stat"}, true, o);
    ASSERT_EQ(self.exitCode, 0);
    // Fields after the ')': state ppid pgrp session.
    auto rest = self.output.substr(self.output.rfind(')') + 2);
    int pidOfCat = std::stoi(self.output);
    char state;
    int ppid, pgrp, session;
    ASSERT_EQ(sscanf(rest.c_str(), "%c %d %d %d", &state, &ppid, &pgrp, &session), 4);
    // A session's id is the pid of the process that created it.
    EXPECT_EQ(session, pidOfCat);
    EXPECT_NE(session, getsid(0));
    fs::remove_all(tmpl);
}

// A program run from the descriptor its caller opened: what the name leads
// to since is not run, a script (through /dev/fd/N) as an ELF program. The
// descriptor given is close-on-exec, as a caller's checked one is.
TEST(ProcSpawn, RunsTheProgramItsDescriptorHolds) {
    char tmpl[] = "/tmp/ovprocfd.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string program = dir + "/program";
    auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    };
    auto runFrom = [&](int fd, std::vector<std::string> argv) {
        proc::SpawnOptions o;
        o.nullStdio = true;
        o.logFile = dir + "/out";
        // The status is collected by waitpid below, so the background waiter must leave this child
        // alone.
        o.callerReaps = true;
        o.closeOtherDescriptors = true;
        o.programFd = fd;
        // Output left from an earlier run must not pass for this one's.
        fs::remove(o.logFile);
        pid_t pid = proc::Spawn(argv, o);
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        std::ifstream in(o.logFile);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    write(program, "#!/bin/sh\necho checked \"$@\"\n");
    int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The rename keeps the open file intact and makes the next write create a new one. Writing to
    // the old name without it would truncate the very file that fd refers to.
    fs::rename(program, dir + "/program.checked");
    write(program, "#!/bin/sh\necho swapped\n");
    EXPECT_EQ(runFrom(fd, {program, "one"}), "checked one\n");
    close(fd);

    fd = open("/bin/sh", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // argv[0] still names the swapped script, yet the shell behind fd is what runs.
    EXPECT_EQ(runFrom(fd, {program, "-c", "echo elf"}), "elf\n");
    close(fd);
    EXPECT_EQ(proc::SpawnAndWait({"true"}, false, [] {
                  proc::SpawnOptions o;
                  o.programFd = 0;
                  return o;
              }()).error,
              EINVAL);
    fs::remove_all(dir);
}

TEST(LockFile, OneHolderAtATime) {
    char tmpl[] = "/tmp/ovlock.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The "sub" directory does not exist yet, so TryAcquire has to create it.
    std::string path = std::string(tmpl) + "/sub/x.pid";
    lockfile::Lock a, b;
    EXPECT_FALSE(lockfile::IsHeld(path));
    ASSERT_EQ(a.TryAcquire(path), 0);
    EXPECT_TRUE(a.held());
    EXPECT_TRUE(lockfile::IsHeld(path));
    EXPECT_EQ(b.TryAcquire(path), EWOULDBLOCK);  // flock conflicts across open files, even in one process
    EXPECT_TRUE(a.WriteText("1234\n"));
    // The second text is shorter on purpose: without truncation the file would read "42\n4\n".
    EXPECT_TRUE(a.WriteText("42\n"));
    EXPECT_EQ(lockfile::ReadText(path), "42\n");

    // The hold moves with the object, so the path stays locked and only the new owner can release
    // it.
    lockfile::Lock moved = std::move(a);
    EXPECT_FALSE(a.held());
    EXPECT_TRUE(moved.held());
    // Passing true also removes the file; b then has to create it afresh.
    moved.Release(true);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(lockfile::IsHeld(path));
    ASSERT_EQ(b.TryAcquire(path), 0);

    b.Release();
    setenv("OVALGATE_ROOT", tmpl, 1);
    EXPECT_EQ(lockfile::PathFor("x.lock"), std::string(tmpl) + "/run/ovalgate/x.lock");
    unsetenv("OVALGATE_ROOT");
    fs::remove_all(tmpl);
}

}  // namespace

namespace {

// A start under another account says what failed: the change of user (not
// root), or the program (root), as a plain Spawn does.
TEST(ProcSpawnAs, ReportsWhatFailed) {
    proc::SpawnOptions options;
    options.credentials = proc::SpawnOptions::Credentials{65534, 65534, {65534}, 0};
    // The user change comes before the program is started, so without root the missing program is
    // never reached and EPERM is reported instead of ENOENT.
    EXPECT_EQ(proc::Spawn({"/nonexistent/ovalgate-program"}, options), geteuid() == 0 ? -ENOENT : -EPERM);
    // With credentials set, a path that is not absolute is refused with the same error for root
    // and other users.
    EXPECT_EQ(proc::Spawn({"relative-program"}, options), -EINVAL);
    EXPECT_EQ(proc::SpawnAndWait({"/bin/true"}, false, options).error, EINVAL);
}

}  // namespace
