// What root's svcctl start guarantees: two starts at once leave one service
// that answers and stops; nobody reads a running service as stopped when its
// socket does not answer; root starts only a program root alone may change,
// a script's interpreter too; a service runs with no_new_privs and a bounding
// set of its capabilities.
// Needs root (it switches users).
#include "ovtest/privileged.h"
#include "platform/lockfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using ovtest::ReadAll;

class SvcctlStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the test switches users";
        std::string why;
        ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
        char tmpl[] = "/tmp/ovsvcstart.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        chmod(root_.c_str(), 0755);
        fs::create_directories(root_ + "/etc/ovalgate");
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t p : helpers_) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        if (root_.empty()) return;
        Svcctl({"stop", "Demo"});
        if (!ovtest::WaitForServiceExit(root_, "Demo", 20)) KillServices();
        unsetenv("OVALGATE_ROOT");
        EXPECT_TRUE(ovtest::RemoveTree(root_));
    }

    ovtest::RunResult Svcctl(std::vector<std::string> args, const std::string& user = "", int wait = 20) {
        args.insert(args.begin(), {SVCCTL, "--wait", std::to_string(wait)});
        return user.empty() ? ovtest::Run(args) : ovtest::RunAs(user, args);
    }
    void CreateDemo(const std::vector<std::string>& account, const std::string& program = SVC_TESTSERVICE) {
        std::vector<std::string> args = {"create", "Demo", "--binary", program};
        args.insert(args.end(), account.begin(), account.end());
        args.insert(args.end(), {"--args", "--name", "Demo"});
        auto r = Svcctl(args);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    pid_t ServicePid() { return static_cast<pid_t>(std::atol(ReadAll(root_ + "/run/ovalgate/demo.pid").c_str())); }
    // Every service process of this test's root (its environment names the
    // root, a folder of this test's own), by its pid.
    void KillServices() {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string env = ReadAll("/proc/" + pid + "/environ");
            if (env.find(std::string("OVALGATE_ROOT=") + root_ + '\0') != std::string::npos) kill(std::stoi(pid), SIGKILL);
        }
        ovtest::WaitForServiceExit(root_, "Demo", 20);
    }

    std::string root_;
    std::vector<pid_t> helpers_;
};

// Two starts at once, 30 times, with an account (started by root) and
// without one: after each, the service answers a query and stops.
TEST_F(SvcctlStart, TwoStartsAtOnceLeaveOneServiceThatAnswersAndStops) {
    for (const bool withAccount : {true, false}) {
        SCOPED_TRACE(withAccount ? "with an account" : "without an account");
        if (withAccount) {
            CreateDemo({"--account", "_ovalgate"});
        } else {
            CreateDemo({});
        }
        int outOfControl = 0;
        for (int round = 0; round < 30; ++round) {
            ovtest::RunResult first, second;
            std::thread other([&] { first = Svcctl({"start", "Demo"}); });
            second = Svcctl({"start", "Demo"});
            other.join();
            // One starts it; the other finds it running (1056, exit 3) or
            // started.
            for (const auto* r : {&first, &second}) {
                EXPECT_TRUE(r->status == 0 || (r->status == 3 && r->output.find("error 1056") != std::string::npos))
                    << r->output;
            }
            EXPECT_TRUE(first.status == 0 || second.status == 0) << first.output << second.output;
            auto query = Svcctl({"query", "Demo"}, "", 10);
            auto stop = Svcctl({"stop", "Demo"});
            const bool exited = ovtest::WaitForServiceExit(root_, "Demo", 20);
            if (query.status != 0 || stop.status != 0 || !exited) {
                ++outOfControl;
                ADD_FAILURE() << "round " << round << ": query " << query.output << "stop " << stop.output;
                KillServices();
            }
        }
        EXPECT_EQ(outOfControl, 0);
        ASSERT_EQ(Svcctl({"delete", "Demo"}).status, 0);
    }
}

// An outsider (outside the group ovalgate, who may not open the 0640 lock)
// asks while the control socket is missing, then while he floods it: a
// running service never reads as STOPPED, in query or list. Once it has
// stopped, it does.
TEST_F(SvcctlStart, AnOutsiderNeverReadsARunningServiceAsStopped) {
    CreateDemo({"--account", "_ovalgate"});
    ASSERT_EQ(Svcctl({"start", "Demo"}).status, 0);
    const std::string run = root_ + "/run/ovalgate";
    auto expectNotStopped = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char* command : {"query", "list"}) {
            auto r = command == std::string("list") ? Svcctl({"list"}, "ovg-outsider", 3)
                                                    : Svcctl({"query", "Demo"}, "ovg-outsider", 3);
            EXPECT_EQ(r.output.find("STOPPED"), std::string::npos) << r.output;
            if (r.status != 0) {
                EXPECT_NE(r.output.find("error 1053"), std::string::npos) << r.output;
            }
        }
    };
    ASSERT_EQ(rename((run + "/demo.sock").c_str(), (run + "/demo.sock.away").c_str()), 0);
    expectNotStopped("socket missing");
    ASSERT_EQ(rename((run + "/demo.sock.away").c_str(), (run + "/demo.sock").c_str()), 0);

    const passwd* pw = getpwnam("ovg-outsider");
    ASSERT_NE(pw, nullptr);
    for (int i = 0; i < 4; ++i) {
        const pid_t flooder = ovtest::Start({"setpriv", "--reuid", "ovg-outsider", "--regid", std::to_string(pw->pw_gid),
                                             "--init-groups", "--", RACER, "flood", run, "demo.sock"},
                                            root_ + "/flood" + std::to_string(i) + ".out");
        ASSERT_GT(flooder, 0);
        helpers_.push_back(flooder);
    }
    for (int i = 0; i < 3; ++i) expectNotStopped("socket flooded");
    for (pid_t p : helpers_) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    helpers_.clear();

    ASSERT_EQ(Svcctl({"stop", "Demo"}).status, 0);
    ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));
    auto r = Svcctl({"query", "Demo"}, "ovg-outsider");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("STATE: 1 STOPPED"), std::string::npos) << r.output;
}

// An access ACL (system.posix_acl_access, version 2) that lets the user
// write: owner rwx, the user rwx, group r-x, mask rwx, others r-x.
bool LetUserWriteByAcl(const std::string& path, uid_t uid) {
    auto entry = [](std::string* out, uint16_t tag, uint16_t perm, uint32_t id) {
        const unsigned char bytes[8] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                                        static_cast<unsigned char>(perm), static_cast<unsigned char>(perm >> 8),
                                        static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                        static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        out->append(reinterpret_cast<const char*>(bytes), 8);
    };
    std::string acl("\x02\x00\x00\x00", 4);
    entry(&acl, 0x01, 7, 0xffffffff);
    entry(&acl, 0x02, 7, uid);
    entry(&acl, 0x04, 5, 0xffffffff);
    entry(&acl, 0x10, 7, 0xffffffff);
    entry(&acl, 0x20, 5, 0xffffffff);
    return setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// Root refuses a record whose program, or a folder down to it, others may
// change (by the mode bits or an ACL), naming it and the fix; once it is
// root's alone, root starts it.
TEST_F(SvcctlStart, RootStartsOnlyAProgramRootAloneMayChange) {
    const std::string folder = root_ + "/programs";
    const std::string program = folder + "/bin/svc_testservice";
    fs::create_directories(folder + "/bin");
    chmod(folder.c_str(), 0755);
    chmod((folder + "/bin").c_str(), 0755);
    fs::copy_file(SVC_TESTSERVICE, program);
    chmod(program.c_str(), 0755);
    CreateDemo({"--account", "_ovalgate"}, program);
    struct Case {
        const char* what;
        std::string path;
        std::function<bool()> open, close;
        const char* who;
    } const cases[] = {
        {"a group-writable folder", folder,
         [&] { return chown(folder.c_str(), 0, ovtest::GidOf("ovalgate")) == 0 && chmod(folder.c_str(), 02775) == 0; },
         [&] { return chown(folder.c_str(), 0, 0) == 0 && chmod(folder.c_str(), 0755) == 0; }, "group ovalgate may write it"},
        {"a member's folder", folder + "/bin",
         [&] { return chown((folder + "/bin").c_str(), ovtest::UidOf("ovg-member"), 0) == 0; },
         [&] { return chown((folder + "/bin").c_str(), 0, 0) == 0; }, "it belongs to ovg-member"},
        {"a group-writable program", program,
         [&] { return chown(program.c_str(), 0, ovtest::GidOf("ovalgate")) == 0 && chmod(program.c_str(), 0775) == 0; },
         [&] { return chown(program.c_str(), 0, 0) == 0 && chmod(program.c_str(), 0755) == 0; },
         "group ovalgate may write it"},
        {"a folder with an ACL", folder + "/bin",
         [&] { return LetUserWriteByAcl(folder + "/bin", ovtest::UidOf("ovg-member")); },
         [&] { return removexattr((folder + "/bin").c_str(), "system.posix_acl_access") == 0 && chmod((folder + "/bin").c_str(), 0755) == 0; },
         "user ovg-member may write it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.open()) {
            // A file system without ACLs (tmpfs without them, say).
            if (std::string(c.what).find("ACL") != std::string::npos) continue;
            FAIL() << "cannot set up " << c.what;
        }
        auto refused = Svcctl({"start", "Demo"});
        EXPECT_EQ(refused.status, 8) << refused.output;
        EXPECT_NE(refused.output.find("root starts only a program that root alone may change, and " + c.path +
                                      " can be written by others than root (" + c.who + ")"),
                  std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find("make the program and every folder down to it root's"), std::string::npos)
            << refused.output;
        EXPECT_FALSE(lockfile::IsHeld(ovtest::ServicePidFile(root_, "Demo")));
        ASSERT_TRUE(c.close());
        auto started = Svcctl({"start", "Demo"});
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_EQ(Svcctl({"stop", "Demo"}).status, 0);
        ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));
    }
    // A link to the program is followed, and the folder it lies in checked.
    const std::string links = root_ + "/links";
    fs::create_directories(links);
    ASSERT_EQ(chown(links.c_str(), 0, ovtest::GidOf("ovalgate")), 0);
    chmod(links.c_str(), 02775);
    fs::create_symlink(program, links + "/demo");
    ASSERT_EQ(Svcctl({"delete", "Demo"}).status, 0);
    CreateDemo({"--account", "_ovalgate"}, links + "/demo");
    auto refused = Svcctl({"start", "Demo"});
    EXPECT_EQ(refused.status, 8) << refused.output;
    EXPECT_NE(refused.output.find(links + " can be written by others than root (group ovalgate may write it)"),
              std::string::npos)
        << refused.output;

    // The record itself, by the same rule: an ACL that lets a member write it.
    const std::string record = root_ + "/etc/ovalgate/services/demo.conf";
    if (LetUserWriteByAcl(record, ovtest::UidOf("ovg-member"))) {
        refused = Svcctl({"start", "Demo"});
        EXPECT_EQ(refused.status, 8) << refused.output;
        EXPECT_NE(refused.output.find(record + " can be written by others than root (user ovg-member may write it)"),
                  std::string::npos)
            << refused.output;
    }
}

// A folder others may write passes only when its sticky bit keeps them from
// renaming root's names in it: when it is root's (its owner may rename
// anything in it) and the name in it is root's. A root program in a sticky
// folder of a member's is refused until the folder is root's; a member's
// link in root's sticky folder is refused; root's program there runs.
TEST_F(SvcctlStart, AStickyFolderPassesOnlyWhenRootOwnsItAndTheNameInIt) {
    const std::string sticky = root_ + "/sticky";
    const std::string program = sticky + "/svc_testservice";
    fs::create_directories(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    fs::copy_file(SVC_TESTSERVICE, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const uid_t member = ovtest::UidOf("ovg-member");

    // The member owns the folder: he may rename root's program away and put
    // his own in its place.
    ASSERT_EQ(chown(sticky.c_str(), member, 0), 0);
    CreateDemo({"--account", "_ovalgate"}, program);
    auto refused = Svcctl({"start", "Demo"});
    EXPECT_EQ(refused.status, 8) << refused.output;
    EXPECT_NE(refused.output.find("root starts only a program that root alone may change, and " + sticky +
                                  " can be written by others than root (it belongs to ovg-member, who may rename "
                                  "anything in it although it is sticky)"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(lockfile::IsHeld(ovtest::ServicePidFile(root_, "Demo")));
    // Root's folder, root's program: the sticky bit protects the name.
    ASSERT_EQ(chown(sticky.c_str(), 0, 0), 0);
    auto started = Svcctl({"start", "Demo"});
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(Svcctl({"stop", "Demo"}).status, 0);
    ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));

    // A member's link in root's sticky folder: he may point it anywhere.
    const std::string link = sticky + "/demo";
    fs::create_symlink(program, link);
    ASSERT_EQ(lchown(link.c_str(), member, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(Svcctl({"delete", "Demo"}).status, 0);
    CreateDemo({"--account", "_ovalgate"}, link);
    refused = Svcctl({"start", "Demo"});
    EXPECT_EQ(refused.status, 8) << refused.output;
    EXPECT_NE(refused.output.find(sticky + " can be written by others than root (everyone may write it)"),
              std::string::npos)
        << refused.output;
    ASSERT_EQ(lchown(link.c_str(), 0, static_cast<gid_t>(-1)), 0);
    started = Svcctl({"start", "Demo"});
    EXPECT_EQ(started.status, 0) << started.output;
}

// Root runs the file it checked: the program is renamed away and another put
// in its place after the check (the start then waits, deterministically,
// while this test holds the service's lock), and the checked file is what
// runs, with and without an account. The file swapped in never runs.
TEST_F(SvcctlStart, RootRunsTheProgramItCheckedNotOneSwappedInAfterwards) {
    const std::string folder = root_ + "/programs";
    const std::string program = folder + "/svc_testservice";
    const std::string checked = folder + "/svc_testservice.checked";
    const std::string marker = root_ + "/swapped-in-ran";
    for (const bool withAccount : {true, false}) {
        SCOPED_TRACE(withAccount ? "with an account" : "without an account");
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        fs::copy_file(SVC_TESTSERVICE, program);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        CreateDemo(withAccount ? std::vector<std::string>{"--account", "_ovalgate"} : std::vector<std::string>{}, program);

        // The start checks the program, takes its start lock, then waits for
        // the "running" service (its lock held here) to end.
        lockfile::Lock running;
        ASSERT_EQ(running.TryAcquire(ovtest::ServicePidFile(root_, "Demo")), 0);
        const std::string out = root_ + "/start.out";
        const pid_t start = ovtest::Start({SVCCTL, "--wait", "20", "start", "Demo"}, out);
        ASSERT_GT(start, 0);
        helpers_.push_back(start);
        const std::string startLock = root_ + "/run/ovalgate/demo.start";
        bool waiting = false;
        for (int i = 0; i < 2000 && !(waiting = lockfile::IsHeld(startLock)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(waiting) << ReadAll(out);

        // Checked already: now the name leads to another program.
        ASSERT_EQ(rename(program.c_str(), checked.c_str()), 0);
        {
            std::ofstream script(program);
            script << "#!/bin/sh\ntouch " << marker << "\n";
        }
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        running.Release(true);

        int status = -1;
        ASSERT_EQ(waitpid(start, &status, 0), start);
        helpers_.pop_back();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(out);
        struct stat ran {}, judged {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(ServicePid()) + "/exe").c_str(), &ran), 0) << ReadAll(out);
        ASSERT_EQ(stat(checked.c_str(), &judged), 0);
        EXPECT_EQ(ran.st_ino, judged.st_ino);
        EXPECT_EQ(ran.st_dev, judged.st_dev);
        EXPECT_FALSE(fs::exists(marker));

        EXPECT_EQ(Svcctl({"stop", "Demo"}).status, 0);
        ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));
        ASSERT_EQ(Svcctl({"delete", "Demo"}).status, 0);
    }
}

// A script runs the interpreter its #! line names, which the kernel looks up
// by name: root judges it as the program itself, and an interpreter that is
// a script in turn, so that a member's interpreter never runs with the
// record's account. Root's script in root's folder is refused while its
// interpreter lies in a member's folder (named directly, through a root
// script, or relative), or is a script naming itself; the interpreter never
// runs. With /bin/sh it starts.
TEST_F(SvcctlStart, RootStartsAScriptOnlyWhenRootAloneMayChangeItsInterpreter) {
    const std::string bin = root_ + "/bin", lib = root_ + "/lib", member = root_ + "/m", out = root_ + "/out";
    const std::string script = bin + "/svc.sh", marker = out + "/interpreter-ran";
    for (const auto& folder : {bin, lib, member, out}) fs::create_directories(folder);
    for (const auto& folder : {bin, lib, member}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
        return chmod(path.c_str(), 0755) == 0;
    };
    // The member's interpreter would leave the marker, as whoever runs it.
    ASSERT_TRUE(write(member + "/interp", "#!/bin/sh\ntouch " + marker + "\n"));
    ASSERT_EQ(chown(member.c_str(), ovtest::UidOf("ovg-member"), 0), 0);
    ASSERT_EQ(chown((member + "/interp").c_str(), ovtest::UidOf("ovg-member"), 0), 0);
    ASSERT_TRUE(write(lib + "/wrap", "#!" + member + "/interp\n"));
    ASSERT_TRUE(write(lib + "/loop", "#!" + lib + "/loop\n"));
    const std::string memberFolder = ", and " + member + " can be written by others than root (it belongs to ovg-member)";
    struct Case {
        const char* what;
        std::string firstLine, says;
    } const cases[] = {
        {"a member's interpreter", "#!" + member + "/interp",
         script + " names the interpreter " + member + "/interp in its #! line" + memberFolder},
        {"a root script whose interpreter is a member's", "#! \t" + lib + "/wrap -x",
         script + " names the interpreter " + lib + "/wrap, which names " + member + "/interp in their #! lines" +
             memberFolder},
        {"a relative interpreter", "#!m/interp",
         script + " names the interpreter m/interp in its #! line, a relative path, which the kernel would look up "
                  "from the folder the program starts in"},
        {"a script that names itself", "#!" + lib + "/loop",
         script + " names the interpreter " + lib + "/loop, which names " + lib + "/loop, which names " + lib +
             "/loop, which names " + lib + "/loop, which names " + lib +
             "/loop in their #! lines, and the last is a script too: more interpreters that are scripts than the "
             "kernel runs (4)"},
    };
    ASSERT_TRUE(write(script, "#!/bin/sh\n"));
    CreateDemo({"--account", "_ovalgate"}, script);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(marker);
        ASSERT_TRUE(write(script, c.firstLine + "\nexec " SVC_TESTSERVICE " \"$@\"\n"));
        auto refused = Svcctl({"start", "Demo"}, "", 3);
        EXPECT_EQ(refused.status, 8) << refused.output;
        EXPECT_NE(refused.output.find("root starts only a program that root alone may change, a script's "
                                      "interpreter too, and " + c.says + ": make the interpreter and every folder "
                                      "down to it root's"),
                  std::string::npos)
            << refused.output;
        EXPECT_FALSE(lockfile::IsHeld(ovtest::ServicePidFile(root_, "Demo")));
        EXPECT_FALSE(fs::exists(marker));
    }
    // Root's interpreter in root's folders: the script starts.
    ASSERT_TRUE(write(script, "#!/bin/sh\nexec " SVC_TESTSERVICE " \"$@\"\n"));
    auto started = Svcctl({"start", "Demo"});
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(Svcctl({"stop", "Demo"}).status, 0);
    ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));
    EXPECT_FALSE(fs::exists(marker));
}

// A start lock that is not the file the start makes (a folder, a link, a
// FIFO, or a file of someone else's, who could hold it and keep the service
// from starting) is refused with the file, what is wrong and the fix; once
// it is removed the start makes its own and the service starts.
TEST_F(SvcctlStart, AStartLockThatIsNotRootsFileIsRefusedWithTheFix) {
    CreateDemo({"--account", "_ovalgate"});
    const std::string run = root_ + "/run/ovalgate";
    const std::string lock = run + "/demo.start";
    fs::create_directories(run);
    struct Case {
        const char* what;
        std::function<bool()> plant;
        const char* says;
    } const cases[] = {
        {"a folder", [&] { return mkdir(lock.c_str(), 0700) == 0; }, "is a folder: remove it (rm -r "},
        {"a link", [&] { return symlink((root_ + "/elsewhere").c_str(), lock.c_str()) == 0; },
         "is a symbolic link: remove it (rm "},
        {"a FIFO", [&] { return mkfifo(lock.c_str(), 0600) == 0; }, "is a named pipe (FIFO): remove it (rm "},
        {"a member's file",
         [&] { return close(open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 && chown(lock.c_str(), ovtest::UidOf("ovg-member"), 0) == 0; },
         "belongs to ovg-member, not to root (whoever may open a lock may hold it and keep the service from starting): "
         "remove it (rm "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);  // the last start's own
        ASSERT_TRUE(c.plant());
        auto refused = Svcctl({"start", "Demo"});
        EXPECT_EQ(refused.status, 8) << refused.output;
        EXPECT_NE(refused.output.find("svcctl: the start lock " + lock + " " + c.says + lock +
                                      ") and start again; the start makes a new one\n"),
                  std::string::npos)
            << refused.output;
        EXPECT_FALSE(lockfile::IsHeld(ovtest::ServicePidFile(root_, "Demo")));
        fs::remove(lock);
        auto started = Svcctl({"start", "Demo"});
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_EQ(Svcctl({"stop", "Demo"}).status, 0);
        ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));
    }
}

// A started service: no_new_privs, and a bounding set of exactly its
// record's capabilities (with an account); without one, no_new_privs too.
TEST_F(SvcctlStart, AServiceRunsWithNoNewPrivsAndABoundingSetOfItsCapabilities) {
    struct Case {
        std::vector<std::string> account;
        const char* bounding;  // "" when not checked (root keeps its own)
    } const cases[] = {
        {{"--account", "_ovalgate", "--capabilities", "cap_net_bind_service,cap_net_raw"}, "0000000000002400"},
        {{"--account", "_ovalgate"}, "0000000000000000"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account.empty() ? "no account" : c.account.back());
        CreateDemo(c.account);
        auto start = Svcctl({"start", "Demo"});
        ASSERT_EQ(start.status, 0) << start.output;
        auto status = ovtest::ProcStatus(ServicePid());
        EXPECT_EQ(status["NoNewPrivs"], "1");
        if (*c.bounding) {
            EXPECT_EQ(status["CapBnd"], c.bounding);
        }
        EXPECT_EQ(Svcctl({"stop", "Demo"}).status, 0);
        ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 20));
        ASSERT_EQ(Svcctl({"delete", "Demo"}).status, 0);
    }
}

}  // namespace
