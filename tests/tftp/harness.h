// What the tftpsvc end-to-end tests share: a network namespace of the test's
// own (only its loopback exists, so the service listens nowhere else), a
// settings root in a temporary folder, child processes with a deadline, the
// service started and stopped through the service layer, and a lossy relay.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/reg.h"
#include "platform/svc.h"
#include "ovtest/process.h"

// Gives a test a service registered under a fresh settings root, and takes both down again when it
// ends. NamespaceEnvironment has to run first, since the fixture skips its test while `ok` is
// false. The fixture then points the service layer at its root through environment variables,
// which spawned children inherit, writes the settings and registers the service, but leaves
// starting it to the test. Tests drive it with Child processes or raw sockets and poll with
// Eventually until the status, log or event file shows what they expect. NeverAnswered and
// LossyRelay each run a thread of their own, which is joined before their sockets and buffers go.
extern char** environ;

namespace tftptest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The build folder: this test lives in its tests/tftp/.
inline std::string BinaryDir() {
    const char* b = std::getenv("OVALGATE_BINARY_DIR");
    // A relative or empty value is passed over in favour of the path worked out below.
    if (b && b[0] == '/') return b;
    // The first parent drops the file name, the next two drop tftp and tests: /b/tests/tftp/t
    // gives /b.
    return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path().string();
}
inline std::string Tftpsvc() { return BinaryDir() + "/tftp/service/tftpsvc"; }
inline std::string Svcctl() { return BinaryDir() + "/tools/svcctl/svcctl"; }

// A file that does not exist reads as an empty string, so a poll may look for text in a log before
// it has been created.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string& path, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is out of its buffer
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}
// Bytes that are the same on every run and never all alike.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    // The standard fixes this generator's sequence for a given seed, so a test can name its
    // content by size and seed alone. Each byte is the low eight bits of one draw.
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The whole test process moves into a network namespace of its own with its
// loopback up; every child (clients, the service) inherits it.
class NamespaceEnvironment : public ::testing::Environment {
public:
    static bool ok;
    void SetUp() override {
        // unshare moves only the calling thread, so this must run before other threads are
        // started; those created afterwards inherit the namespace. On failure `ok` stays false and
        // the fixture's tests are skipped.
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return;
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
            // A new namespace starts with its loopback down. The flags were read first so that
            // IFF_UP is added to those already set.
            ifr.ifr_flags |= IFF_UP;
            ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
        }
        if (fd >= 0) close(fd);
    }
};
inline bool NamespaceEnvironment::ok = false;

// A child process; killed when its deadline passes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& output) {
        std::vector<char*> args;
        // The pointers borrow from argv, which therefore has to live only until the spawn below
        // has returned.
        for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, output.empty() ? "/dev/null" : output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added: output is opened as 1 first, then 2
        // becomes a copy of it, so both streams share one file offset and do not overwrite each
        // other.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // A bare name such as curl is looked up on PATH. Passing environ hands on the variables
        // the fixture has set.
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // A child still running is killed here and one that has ended is reaped, so a test that
    // returns early leaves no process behind.
    ~Child() { Wait(0s); }
    // The exit status, or -1 when it had to be killed (or never started).
    int Wait(std::chrono::seconds limit) {
        // Once the child is reaped pid_ is -1, so a repeated Wait gives the stored status and
        // cannot signal a process that has since been given the same id.
        if (pid_ < 0) return status_;
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            // The child is polled before the clock is checked, so even a limit of 0 s collects the
            // status of one that has already exited.
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // A child ended by a signal also counts as -1, since it has no exit status.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status_;
            }
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                pid_ = -1;
                return status_ = -1;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    bool Running() {
        if (pid_ < 0) return false;
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // Finding the child gone reaps it, so its status is kept for a later Wait.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

inline int RunProcess(const std::vector<std::string>& argv, const std::string& cwd = "", const std::string& output = "",
               std::chrono::seconds limit = 60s) {
    Child c(argv, cwd, output);
    return c.Wait(limit);
}

// The condition is tested at least once, and again after each sleep before the clock is looked at.
// The limit does not interrupt `f` itself, so a slow condition can run past it.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A settings root of its own, the TFTP key, and the service run through the
// service layer.
class ServiceFixture : public ::testing::Test {
protected:
    static constexpr const char* kKey = "SOFTWARE\\Varnel\\Ovalgate\\TFTP";

    void SetUp() override {
        // The skip leaves `root` empty, which is how TearDown, which still runs, knows that there
        // is nothing to undo.
        if (!NamespaceEnvironment::ok) GTEST_SKIP() << "needs root for a network namespace of its own";
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tftpsvc-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* d : {"srv", "in", "cli"}) fs::create_directories(root + "/" + d);
        // The root has to be set before the first registry or service call below.
        setenv("OVALGATE_ROOT", root.c_str(), 1);
        setenv("OVALGATE_EVENTLOG", (root + "/events.txt").c_str(), 1);
        // Served from and received into folders of the test's own.
        SetDword("fTransmitFilesSecureMode", 1);
        SetString("szTransmitFilesDirectory", root + "/srv/");
        SetDword("fReceiveFilesSecureMode", 1);
        SetString("szReceiveFilesDirectory", root + "/in/");
        SetDword("fLogToFile", 1);
        SetString("szLogFilesDirectory", root + "/");
        SetDword("wPort", port);
        svc::ServiceConfig c;
        c.name = "VarnelTFTP";
        c.displayName = "Varnel TFTP";
        c.binaryPath = Tftpsvc();
        ASSERT_EQ(svc::CreateService(c), 0);
    }
    void TearDown() override {
        if (root.empty()) return;
        StopService();
        // The wait for the process comes before its folder is removed, as a STOPPED status alone
        // is not taken to mean that it has exited.
        EXPECT_TRUE(ovtest::WaitForServiceExit(root, "VarnelTFTP"));
        EXPECT_TRUE(ovtest::RemoveTree(root));
        unsetenv("OVALGATE_ROOT");
        unsetenv("OVALGATE_EVENTLOG");
    }

    // A failed ASSERT returns from this helper only: the test is marked as failed, but the caller
    // carries on with its next line.
    void SetDword(const std::string& name, uint32_t v) {
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kKey, k), 0);
        ASSERT_EQ(k.SetDword(name, v), 0);
    }
    void SetString(const std::string& name, const std::string& v) {
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kKey, k), 0);
        ASSERT_EQ(k.SetString(name, v), 0);
    }
    svc::SERVICE_STATUS Status() {
        svc::SERVICE_STATUS s;
        svc::QueryServiceStatus("VarnelTFTP", &s);
        return s;
    }
    void StartService() {
        ASSERT_EQ(svc::StartService("VarnelTFTP"), 0);
        ASSERT_TRUE(Eventually([&] { return Status().dwCurrentState != svc::SERVICE_START_PENDING; }));
        // Leaving START_PENDING is not enough, because a start that failed leaves it too, for
        // STOPPED.
        ASSERT_EQ(Status().dwCurrentState, svc::SERVICE_RUNNING);
    }
    void StopService() {
        // A test that stopped or never started the service gets no second stop control.
        if (Status().dwCurrentState == svc::SERVICE_STOPPED) return;
        svc::SERVICE_STATUS s;
        svc::ControlService("VarnelTFTP", svc::SERVICE_CONTROL_STOP, &s);
        // The limit is longer than the usual 10 s because a stop may wait for live downloads.
        EXPECT_TRUE(Eventually([&] { return Status().dwCurrentState == svc::SERVICE_STOPPED; }, 60s));
    }
    std::string Log() { return ReadFile(root + "/Varnel-TFTPS.LOG"); }
    std::string Events() { return ReadFile(root + "/events.txt"); }
    std::string Url(const std::string& name) const {
        return "tftp://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    std::string Port() const { return std::to_string(port); }

    std::string root;
    // A fixed number will do because the namespace has its own set of ports.
    uint16_t port = 16969;
};

// Read requests that nobody answers, as a flood from forged senders sends
// them: each from a socket of its own (a new port), from the given source
// addresses in turn (loopback ones, host order), asking for the longest
// time-out there is. `burst` at once, then one every `interval` until the
// object goes.
class NeverAnswered {
public:
    // `sources` must not be empty, as SendOne takes the count of requests modulo its size.
    NeverAnswered(uint16_t port, std::string name, std::vector<uint32_t> sources, size_t burst,
                  std::chrono::milliseconds interval)
        : sources_(std::move(sources)) {
        request_ = {0, 1};
        for (const std::string& s : {name, std::string("octet"), std::string("timeout"), std::string("255")}) {
            request_.insert(request_.end(), s.begin(), s.end());
            // Each field ends in a zero byte. For boot.img the request is 2 + 9 + 6 + 8 + 4 = 29
            // bytes.
            request_.push_back(0);
        }
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(port);
        // The burst goes out before the thread exists, so SendOne is never run by two threads at
        // once.
        for (size_t i = 0; i < burst; ++i) SendOne();
        thread_ = std::thread([this, interval] {
            while (!stop_) {
                auto due = std::chrono::steady_clock::now() + interval;
                while (!stop_ && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(5ms);
                if (!stop_) SendOne();
            }
        });
    }
    ~NeverAnswered() { Stop(); }
    // May be called more than once, and the destructor calls it again. When it returns, no further
    // request will be sent.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    size_t Sent() const { return sent_; }

private:
    void SendOne() {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // With two sources the requests alternate between them. A failed bind does not raise
        // sent_, so the same address is tried next time.
        from.sin_addr.s_addr = htonl(sources_[sent_ % sources_.size()]);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
            sendto(fd, request_.data(), request_.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
            ++sent_;
        }
        // Closing at once leaves no socket to receive a reply.
        close(fd);
    }

    std::vector<uint32_t> sources_;
    std::vector<uint8_t> request_;
    sockaddr_in server_{};
    std::atomic<size_t> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Matches do not overlap: "aa" occurs twice in "aaaa". The word must not be empty, as the search
// would then never move on.
inline size_t CountOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

// Relays datagrams between clients and the server on loopback and drops a
// share of them each way, with a fixed seed so that a run can be repeated.
class LossyRelay {
public:
    LossyRelay(uint16_t serverPort, double loss, unsigned seed) : server_(serverPort), loss_(loss), rng_(seed) {
        front_ = Bound();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // The kernel chose the port, so it is read back here, before the thread starts, and Port()
        // is valid as soon as the object exists.
        getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~LossyRelay() {
        stop_ = true;
        // The thread uses these sockets and backs_, so it must have ended before they are closed.
        thread_.join();
        close(front_);
        for (auto& [k, b] : backs_) close(b.fd);
    }
    uint16_t Port() const { return port_; }
    unsigned Dropped() const { return dropped_; }
    unsigned Relayed() const { return relayed_; }

private:
    struct Back {
        int fd;
        sockaddr_in client;
    };
    static int Bound() {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    bool Drop() {
        // With a loss of 0.1 about one datagram in ten is dropped, and with 0 none. Only the
        // relay's thread draws, so rng_ needs no lock.
        bool d = std::uniform_real_distribution<double>(0, 1)(rng_) < loss_;
        (d ? dropped_ : relayed_)++;
        return d;
    }
    void Loop() {
        std::vector<uint8_t> buf(70000);
        while (!stop_) {
            // Built anew each turn because backs_ grows. The front socket is entry 0, so fds[i]
            // belongs to keys[i - 1].
            std::vector<pollfd> fds = {{front_, POLLIN, 0}};
            std::vector<uint64_t> keys;
            for (auto& [k, b] : backs_) {
                fds.push_back({b.fd, POLLIN, 0});
                keys.push_back(k);
            }
            // The time-out lets the loop notice stop_ when no traffic comes.
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0 && !Drop()) {
                    // The address sits above the 16 bits of the port, so two clients share a key
                    // only if both agree. It is widened first so that the shift loses no bits.
                    uint64_t key = uint64_t{from.sin_addr.s_addr} << 16 | from.sin_port;
                    auto it = backs_.find(key);
                    // Each client gets a socket of its own towards the server, and what arrives on
                    // that socket is known to be for that client.
                    if (it == backs_.end()) it = backs_.emplace(key, Back{Bound(), from}).first;
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    to.sin_port = htons(server_);
                    sendto(it->second.fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to);
                }
            }
            // A socket added just above is not in fds yet; its replies wait in its buffer until
            // the next turn.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
                if (n <= 0 || Drop()) continue;
                const sockaddr_in& c = backs_[keys[i - 1]].client;
                // Sent from the front socket, so the client sees replies come from the port it
                // wrote to.
                sendto(front_, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&c), sizeof c);
            }
        }
    }

    int front_ = -1;
    uint16_t port_ = 0;
    uint16_t server_;
    double loss_;
    std::mt19937 rng_;
    std::map<uint64_t, Back> backs_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> dropped_{0}, relayed_{0};
    std::thread thread_;
};

}  // namespace tftptest
