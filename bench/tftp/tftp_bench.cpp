// tftpsvc against tftpd-hpa, atftpd and dnsmasq's TFTP, in one run, inside a
// network namespace of its own (only its loopback exists, so no server is
// reachable from anywhere else). Every server is fetched from by the same
// clients:
//   - curl, one client, a 64 MiB file, at blksize 512, 1468 and 8192:
//     throughput;
//   - our own load generator (load_client.h: this process, every session
//     started at once in four threads, every byte compared), 1, 200 and 500 clients, each a
//     1.44 MB diskette image at blksize 1468: wall time, the server's CPU
//     seconds and CPU per block, its peak memory (the resident size of the
//     server and its child processes, sampled every 20 ms) and that peak
//     above the idle server's size per transfer.
// The sessions come from 127.0.0.1 to 127.0.0.8 in turn, as several hosts
// would: tftpsvc bounds the live transfers of one client address.
// Prints each result and tftpsvc's ratio to each peer. Needs root (for the
// namespace, and because tftpd-hpa chroots). Not a test: nothing is asserted
// beyond each download arriving whole.
//
//   tftp_bench [--quick] [--load-only] [--loss] [--slow]
//   tftp_bench --clients N [--repeat R] [--build NAME=DIR]...
//     the one many-client phase with N clients, R rounds, every server once
//     a round; --build adds the tftpsvc of the build folder DIR (bench/compare
//     runs it so);
//     --quick: 8 MiB, and 1, 50 and 100 clients, for a dry run;
//     --load-only: the many-client phases alone;
//     --loss: 2 % of the datagrams lost each way (nftables in the
//       namespace), 10 downloads of 8 MiB from every server at once, with
//       and without the client's "timeout 1": each download's time;
//     --slow: 10 downloads from every server through 5 % loss for 60 s:
//       each server's CPU and wake-ups per second.
//
// atftpd conflicts with tftpd-hpa as a Debian package, so it is taken from its
// .deb unpacked under the build folder (fetched with apt-get download when
// missing).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_client.h"
#include "platform/reg.h"
#include "platform/svc.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The load generator's threads: one alone cannot keep up with a server that
// uses several cores.
constexpr int kLoadThreads = 4;

std::string g_dir;      // files served, clients' output
std::string g_buildDir; // the build folder (this program lives in bench/tftp/)
std::string g_atftpd;   // atftpd's program, or empty when it could not be had
// --build NAME=DIR: the tftpsvc of other build folders, measured beside this one's.
std::vector<std::pair<std::string, std::string>> g_builds;

pid_t Spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int Wait(pid_t pid, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
}

bool LoopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// ---- process accounting ----

struct ProcStat {
    pid_t ppid = 0;
    double cpu = 0;  // user + system of the process itself, seconds
};

bool ReadStat(pid_t pid, ProcStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    if (f.size() < 15) return false;
    // From the state on: [0] state, [1] ppid, ... [11] utime, [12] stime.
    // Reaped children are not added: tftpd-hpa lets the kernel reap its
    // transfer processes, whose time then reaches nobody; the sampler below
    // counts every process of the tree while it lives instead.
    double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    out.ppid = std::stoi(f[1]);
    out.cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
    return true;
}

long RssKB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The server and every process below it.
std::vector<pid_t> Tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    DIR* d = opendir("/proc");
    if (!d) return {root};
    while (dirent* e = readdir(d)) {
        pid_t p = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        ProcStat s;
        if (p > 0 && ReadStat(p, s)) parent[p] = s.ppid;
    }
    closedir(d);
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (auto [p, pp] : parent)
            if (pp == tree[i]) tree.push_back(p);
    }
    return tree;
}

// Samples the server's process tree while a phase runs: the peak of the
// tree's resident size, and the CPU time each process used since the phase
// began (a process that ends between two samples loses at most 20 ms).
class TreeSampler {
public:
    explicit TreeSampler(pid_t root) : root_(root) {
        Sample(true);
        thread_ = std::thread([this] { Loop(); });
    }
    ~TreeSampler() { Stop(); }
    void Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            Sample(false);
        }
    }
    long PeakKB() const { return peak_; }
    long StartKB() const { return start_; }
    double Cpu() const {
        double sum = 0;
        for (const auto& [pid, cpu] : last_) sum += cpu - first_.at(pid);
        return sum;
    }

private:
    void Sample(bool initial) {
        long rss = 0;
        for (pid_t p : Tree(root_)) {
            ProcStat st;
            if (!ReadStat(p, st)) continue;
            rss += RssKB(p);
            if (!first_.count(p)) first_[p] = initial ? st.cpu : 0.0;
            last_[p] = st.cpu;
        }
        peak_ = std::max(peak_, rss);
        if (initial) start_ = rss;
    }
    void Loop() {
        while (!stop_) {
            std::this_thread::sleep_for(20ms);
            Sample(false);
        }
    }
    pid_t root_;
    std::map<pid_t, double> first_, last_;
    long peak_ = 0;
    long start_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- the servers ----

struct Server {
    std::string name;
    uint16_t port;
    std::function<pid_t()> start;   // returns the pid to account
    std::function<void(pid_t)> stop;
    bool ours = false;   // a tftpsvc
};

void KillAndWait(pid_t pid) {
    kill(pid, SIGTERM);
    if (Wait(pid, 10s) < 0) kill(pid, SIGKILL);
}

bool PortAnswers(uint16_t port) {
    // A read request for a file that does not exist: any answer will do.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const char rrq[] = "\0\1no-such-file\0octet";
    sendto(fd, rrq, sizeof rrq, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[600];
    bool ok = recv(fd, buf, sizeof buf, 0) > 0;
    close(fd);
    return ok;
}

// tftpsvc with the pace the package ships (wMaxTransmits 10, wTimeout 10:
// a resend after 1 s of silence, the give-up at 10 s), in a settings root of
// its own; `maxTransmits` 3 is the built-in pace (a resend after 3.3 s).
pid_t StartTftpsvc(uint16_t port, const std::string& rootName = "ovalgate", uint32_t maxTransmits = 10) {
    std::string root = g_dir + "/" + rootName;
    fs::create_directories(root);
    setenv("OVALGATE_ROOT", root.c_str(), 1);
    reg::Key k;
    reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", k);
    k.SetDword("wPort", port);
    k.SetDword("wMaxTransmits", maxTransmits);
    k.SetDword("wTimeout", 10);
    k.SetDword("fTransmitFilesSecureMode", 1);
    k.SetString("szTransmitFilesDirectory", g_dir + "/srv/");
    svc::ServiceConfig c;
    c.name = "VarnelTFTP";
    c.displayName = "Varnel TFTP";
    c.binaryPath = g_buildDir + "/tftp/service/tftpsvc";
    svc::CreateService(c);
    if (svc::StartService("VarnelTFTP") != 0) return -1;
    std::ifstream pidFile(root + "/run/ovalgate/varneltftp.pid");
    pid_t pid = -1;
    pidFile >> pid;
    return pid;
}

void StopTftpsvc(pid_t, const std::string& rootName = "ovalgate") {
    setenv("OVALGATE_ROOT", (g_dir + "/" + rootName).c_str(), 1);
    svc::SERVICE_STATUS s;
    svc::ControlService("VarnelTFTP", svc::SERVICE_CONTROL_STOP, &s);
    for (int i = 0; i < 500; ++i) {
        svc::QueryServiceStatus("VarnelTFTP", &s);
        if (s.dwCurrentState == svc::SERVICE_STOPPED) break;
        std::this_thread::sleep_for(20ms);
    }
}

// The tftpsvc of the build folder `dir`, set up and started with that
// build's own settings program and service controller (another build's
// service records need not be this one's), in a settings root of its own.
pid_t StartBuiltTftpsvc(const std::string& dir, uint16_t port, const std::string& rootName) {
    const std::string root = g_dir + "/" + rootName;
    fs::create_directories(root);
    setenv("OVALGATE_ROOT", root.c_str(), 1);
    const std::string ovreg = dir + "/tools/ovreg/ovreg", svcctl = dir + "/tools/svcctl/svcctl";
    const std::string key = "HKLM\\SOFTWARE\\Varnel\\Ovalgate\\TFTP";
    const std::vector<std::vector<std::string>> values = {
        {"wPort", "dword", std::to_string(port)},
        {"wMaxTransmits", "dword", "10"},
        {"wTimeout", "dword", "10"},
        {"fTransmitFilesSecureMode", "dword", "1"},
        {"szTransmitFilesDirectory", "sz", g_dir + "/srv/"},
    };
    for (const auto& v : values)
        if (Wait(Spawn({ovreg, "set", key, v[0], v[1], v[2]}), 30s) != 0) return -1;
    Wait(Spawn({svcctl, "create", "VarnelTFTP", "--binary", dir + "/tftp/service/tftpsvc"}), 30s);
    if (Wait(Spawn({svcctl, "start", "VarnelTFTP"}), 60s) != 0) return -1;
    std::ifstream pidFile(root + "/run/ovalgate/varneltftp.pid");
    pid_t pid = -1;
    pidFile >> pid;
    return pid;
}

void StopBuiltTftpsvc(const std::string& dir, const std::string& rootName) {
    setenv("OVALGATE_ROOT", (g_dir + "/" + rootName).c_str(), 1);
    Wait(Spawn({dir + "/tools/svcctl/svcctl", "stop", "VarnelTFTP"}), 60s);
}

std::string AtftpdPath() {
    std::string dir = g_buildDir + "/bench-peers";
    std::string bin = dir + "/atftpd/usr/sbin/in.tftpd";
    if (fs::exists(bin)) return bin;
    fs::create_directories(dir);
    std::cerr << "fetching atftpd into " << dir << " (apt-get download, unpacked, never installed)\n";
    pid_t p = -1;
    {
        std::string cwd = fs::current_path();
        fs::current_path(dir);
        p = Spawn({"apt-get", "download", "atftpd"}, dir + "/download.log");
        Wait(p, 120s);
        fs::current_path(cwd);
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".deb" && e.path().filename().string().rfind("atftpd_", 0) == 0) {
            Wait(Spawn({"dpkg-deb", "-x", e.path().string(), dir + "/atftpd"}), 60s);
        }
    }
    return fs::exists(bin) ? bin : "";
}

std::vector<Server> Servers() {
    std::vector<Server> list;
    list.push_back({"tftpsvc", 16901, [] { return StartTftpsvc(16901); }, [](pid_t p) { StopTftpsvc(p); }, true});
    for (size_t i = 0; i < g_builds.size(); ++i) {
        const auto [name, dir] = g_builds[i];
        const auto port = static_cast<uint16_t>(16910 + i);
        const std::string rootName = "build-" + name;
        list.push_back({name, port, [=] { return StartBuiltTftpsvc(dir, port, rootName); },
                        [=](pid_t) { StopBuiltTftpsvc(dir, rootName); }, true});
    }
    list.push_back({"tftpd-hpa", 16902,
                    [] {
                        return Spawn({"in.tftpd", "-L", "-a", "127.0.0.1:16902", "-s", g_dir + "/srv"},
                                     g_dir + "/tftpd-hpa.log");
                    },
                    KillAndWait});
    std::string atftpd = g_atftpd;
    if (!atftpd.empty()) {
        list.push_back({"atftpd", 16903,
                        [atftpd] {
                            return Spawn({atftpd, "--daemon", "--no-fork", "--port", "16903", "--bind-address",
                                          "127.0.0.1", "-m", "1000", "--logfile", "/dev/null", g_dir + "/srv"},
                                         g_dir + "/atftpd.log");
                        },
                        KillAndWait});
    } else {
        std::cerr << "atftpd not available: left out\n";
    }
    // dnsmasq has no option for its TFTP port: it takes the standard one,
    // which is free in this namespace.
    list.push_back({"dnsmasq", 69,
                    [] {
                        return Spawn({"dnsmasq", "--no-daemon", "--port=0", "--enable-tftp", "--tftp-root=" + g_dir + "/srv",
                                      "--listen-address=127.0.0.1", "--bind-interfaces",
                                      "--tftp-max=1000", "--quiet-tftp", "--conf-file=/dev/null", "--user=root",
                                      "--pid-file="},
                                     g_dir + "/dnsmasq.log");
                    },
                    KillAndWait});
    return list;
}

// ---- the measurements ----

struct Result {
    double seconds = 0;
    double cpu = 0;
    long peakKB = 0;
    long startKB = 0;
    uint64_t blocks = 0;
    uint64_t resends = 0;
    bool ok = false;
};

std::string Url(const Server& s, const std::string& file) {
    return "tftp://127.0.0.1:" + std::to_string(s.port) + "/" + file;
}

Result RunPhase(const Server& s, const std::function<bool()>& clients) {
    Result r;
    pid_t pid = s.start();
    if (pid <= 0) return r;
    for (int i = 0; i < 100 && !PortAnswers(s.port); ++i) std::this_thread::sleep_for(20ms);
    TreeSampler sampler(pid);
    auto t0 = Clock::now();
    r.ok = clients();
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sampler.Stop();
    r.peakKB = sampler.PeakKB();
    r.startKB = sampler.StartKB();
    r.cpu = sampler.Cpu();
    s.stop(pid);
    return r;
}

// CPU time of every thread of a process, in nanoseconds: the first field of
// each task's schedstat (perf's task-clock counts the same time where perf
// runs; this needs no perf support in the kernel).
uint64_t TaskClockNs(pid_t pid) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

// The server started and answering once, then left alone: the CPU it uses in
// `span` with nothing to do, in milliseconds, and its threads' wake-ups.
struct Idle {
    double cpuMs = -1;
    uint64_t wakeups = 0;
};

// The context switches of every thread of a process: voluntary (a thread
// that slept was woken: the wake-ups proper), involuntary (a running thread
// was preempted, which follows the machine's load more than the server), or
// both.
enum class Switches { Both, Voluntary, Involuntary };
uint64_t Wakeups(pid_t pid, Switches which = Switches::Both) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            const bool voluntary = line.rfind("voluntary_ctxt_switches:", 0) == 0;
            const bool involuntary = line.rfind("nonvoluntary_ctxt_switches:", 0) == 0;
            if ((voluntary && which != Switches::Involuntary) || (involuntary && which != Switches::Voluntary))
                total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

Idle IdlePhase(const Server& s, std::chrono::seconds span) {
    Idle r;
    pid_t pid = s.start();
    if (pid <= 0) return r;
    for (int i = 0; i < 100 && !PortAnswers(s.port); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1s);  // the answer's own work settles
    const uint64_t cpu0 = TaskClockNs(pid), wake0 = Wakeups(pid);
    std::this_thread::sleep_for(span);
    r.cpuMs = static_cast<double>(TaskClockNs(pid) - cpu0) / 1e6;
    r.wakeups = Wakeups(pid) - wake0;
    s.stop(pid);
    return r;
}

bool FetchOne(const Server& s, const std::string& file, int blksize, uintmax_t size) {
    std::string out = g_dir + "/cli/one";
    fs::remove(out);
    pid_t p = Spawn({"curl", "-sS", "--tftp-blksize", std::to_string(blksize), "-o", out, Url(s, file)},
                    g_dir + "/cli/one.log");
    return Wait(p, 600s) == 0 && fs::exists(out) && fs::file_size(out) == size;
}

// Every session at once from this process, in a few threads of sessions so
// that the client keeps up with the fastest server; true when every byte of
// every download arrived.
bool LoadMany(const Server& s, const std::vector<uint8_t>& content, int clients, tftpload::LoadResult& out) {
    const int threads = std::min(clients, kLoadThreads);
    std::vector<std::unique_ptr<tftpload::LoadClients>> parts;
    for (int t = 0; t < threads; ++t) {
        tftpload::LoadOptions o;
        o.port = s.port;
        o.file = "floppy.img";
        o.expected = content;
        o.sessions = clients / threads + (t < clients % threads ? 1 : 0);
        o.requireServerPort = s.ours;
        parts.push_back(std::make_unique<tftpload::LoadClients>(o));
        if (!parts.back()->Start()) return false;
    }
    std::vector<std::thread> running;
    for (auto& p : parts) running.emplace_back([&p] { p->Run(600s); });
    for (auto& t : running) t.join();
    out = {};
    for (const auto& p : parts) {
        const auto& r = p->Result();
        out.completed += r.completed;
        out.failed += r.failed;
        out.blocks += r.blocks;
        out.resends += r.resends;
    }
    return out.completed == clients;
}

void WriteRandom(const std::string& path, size_t size) {
    std::mt19937_64 rng(size);
    std::vector<uint64_t> buf(size / 8 + 1);
    for (auto& v : buf) v = rng();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), static_cast<long>(size));
}

// ---- lost datagrams: how soon each server makes a loss good ----

// Every UDP datagram in the namespace passes the input hook once (all of it
// runs on loopback), so `percent` of each direction is lost at random.
bool LoseDatagrams(int percent) {
    Wait(Spawn({"nft", "delete", "table", "inet", "benchloss"}), 10s);
    if (percent == 0) return true;
    return Wait(Spawn({"nft", "add", "table", "inet", "benchloss"}), 10s) == 0 &&
           Wait(Spawn({"nft", "add", "chain", "inet", "benchloss", "in", "{ type filter hook input priority 0; }"}),
                10s) == 0 &&
           Wait(Spawn({"nft", "add", "rule", "inet", "benchloss", "in", "meta", "l4proto", "udp", "numgen", "random",
                       "mod", "100", "<", std::to_string(percent), "drop"}),
                10s) == 0;
}

// The servers of the loss phases: the four, and tftpsvc once more with its
// built-in pace (wMaxTransmits 3), for the difference the shipped one makes.
std::vector<Server> LossServers() {
    std::vector<Server> list = Servers();
    list.insert(list.begin() + 1, Server{"tftpsvc-3", 16904, [] { return StartTftpsvc(16904, "ovalgate-3", 3); },
                                         [](pid_t p) { StopTftpsvc(p, "ovalgate-3"); }, true});
    return list;
}

// The clients of the loss phases, as a client with or without the "timeout"
// option asks: without it, a client repeats its ACK after 5 s of silence
// (atftp's wait, and a common boot ROM's); with "timeout N", after N s. A
// client gives up after five repeats without a new block.
tftpload::LoadOptions LossyClients(const Server& s, const std::vector<uint8_t>& content, int sessions,
                                   int timeoutOption) {
    tftpload::LoadOptions o;
    o.port = s.port;
    o.file = "lossy.bin";
    o.expected = content;
    o.sessions = sessions;
    o.requireServerPort = s.ours;
    o.timeoutOption = timeoutOption;
    o.resendAfter = timeoutOption ? std::chrono::seconds(timeoutOption) : 5s;
    o.giveUpAfter = 5;
    return o;
}

// `sessions` downloads of the same file from each server at once, all
// servers at the same time (the clients wait on time-outs, not on a core).
std::map<std::string, tftpload::LoadResult> LossRound(const std::vector<Server>& servers,
                                                      const std::vector<uint8_t>& content, int sessions,
                                                      int timeoutOption, std::chrono::seconds limit) {
    std::map<std::string, std::unique_ptr<tftpload::LoadClients>> clients;
    for (const Server& s : servers) {
        clients[s.name] = std::make_unique<tftpload::LoadClients>(LossyClients(s, content, sessions, timeoutOption));
    }
    std::vector<std::thread> running;
    for (auto& [name, c] : clients) {
        tftpload::LoadClients* p = c.get();
        if (!p->Start()) continue;
        running.emplace_back([p, limit] { p->Run(limit); });
    }
    for (auto& t : running) t.join();
    std::map<std::string, tftpload::LoadResult> out;
    for (auto& [name, c] : clients) {
        out[name] = c->Result();
        // Still running at the limit: counted as failed.
        out[name].failed += c->Live();
    }
    return out;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void LossPhase(const std::vector<uint8_t>& content, int percent, int sessions) {
    std::vector<Server> servers = LossServers();
    std::printf("\nloss: %d %% of the datagrams each way, %d downloads of %zu MiB at blksize 1468 from each server at "
                "once\n",
                percent, sessions, content.size() >> 20);
    for (int timeoutOption : {0, 1}) {
        std::map<std::string, pid_t> pids;
        for (const Server& s : servers) pids[s.name] = s.start();
        for (const Server& s : servers)
            for (int i = 0; i < 100 && !PortAnswers(s.port); ++i) std::this_thread::sleep_for(20ms);
        if (!LoseDatagrams(percent)) {
            std::fprintf(stderr, "tftp_bench: nft could not add the loss rule\n");
            return;
        }
        auto results = LossRound(servers, content, sessions, timeoutOption, 1800s);
        LoseDatagrams(0);
        for (const Server& s : servers) s.stop(pids[s.name]);
        const std::string option = timeoutOption ? "timeout " + std::to_string(timeoutOption) : "none";
        double best = 0;
        for (const Server& s : servers) {
            const auto& r = results[s.name];
            if (s.name.rfind("tftpsvc", 0) == 0 || r.seconds.empty()) continue;
            const double m = Median(r.seconds);
            if (best == 0 || m < best) best = m;
        }
        for (const Server& s : servers) {
            const auto& r = results[s.name];
            const double m = Median(r.seconds);
            double lo = 0, hi = 0;
            if (!r.seconds.empty()) {
                lo = *std::min_element(r.seconds.begin(), r.seconds.end());
                hi = *std::max_element(r.seconds.begin(), r.seconds.end());
            }
            std::printf("%-10s option %-9s median %7.1f s  (%6.1f .. %6.1f)  failed %d/%d  client repeats %llu  "
                        "to the best peer %5.2f\n",
                        s.name.c_str(), option.c_str(), m, lo, hi, r.failed, sessions,
                        static_cast<unsigned long long>(r.resends), best > 0 ? m / best : 0.0);
        }
        std::fflush(stdout);
    }
}

// The server's whole process tree: tftpd-hpa serves each transfer from a
// process of its own.
uint64_t TreeWakeups(pid_t pid, Switches which) {
    uint64_t n = 0;
    for (pid_t p : Tree(pid)) n += Wakeups(p, which);
    return n;
}
uint64_t TreeTaskClockNs(pid_t pid) {
    uint64_t n = 0;
    for (pid_t p : Tree(pid)) n += TaskClockNs(p);
    return n;
}

// Slow transfers: `sessions` downloads from every server at once through
// `percent` loss each way, for `span`: each server's CPU per second, its
// threads' wake-ups per second (voluntary context switches of every thread
// of its process tree) and preemptions (involuntary ones) while they run,
// and the blocks moved.
void SlowPhase(const std::vector<uint8_t>& content, int percent, int sessions, std::chrono::seconds span) {
    std::vector<Server> servers = LossServers();
    std::printf("\nslow transfers: %d downloads from each server at once, %d %% loss each way, %lld s\n", sessions,
                percent, static_cast<long long>(span.count()));
    for (int timeoutOption : {0, 1}) {
        std::map<std::string, pid_t> pids;
        for (const Server& s : servers) pids[s.name] = s.start();
        for (const Server& s : servers)
            for (int i = 0; i < 100 && !PortAnswers(s.port); ++i) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(1s);
        if (!LoseDatagrams(percent)) {
            std::fprintf(stderr, "tftp_bench: nft could not add the loss rule\n");
            return;
        }
        std::map<std::string, uint64_t> wake0, preempt0, cpu0;
        for (const Server& s : servers) {
            wake0[s.name] = TreeWakeups(pids[s.name], Switches::Voluntary);
            preempt0[s.name] = TreeWakeups(pids[s.name], Switches::Involuntary);
            cpu0[s.name] = TreeTaskClockNs(pids[s.name]);
        }
        // The clients run for the span and are then left unfinished.
        std::map<std::string, std::unique_ptr<tftpload::LoadClients>> clients;
        std::vector<std::thread> running;
        for (const Server& s : servers) {
            auto c = std::make_unique<tftpload::LoadClients>(LossyClients(s, content, sessions, timeoutOption));
            if (c->Start()) {
                tftpload::LoadClients* p = c.get();
                running.emplace_back([p, span] { p->Run(span); });
            }
            clients[s.name] = std::move(c);
        }
        for (auto& t : running) t.join();
        const std::string option = timeoutOption ? "timeout " + std::to_string(timeoutOption) : "none";
        const double secs = static_cast<double>(span.count());
        for (const Server& s : servers) {
            const double wakes =
                static_cast<double>(TreeWakeups(pids[s.name], Switches::Voluntary) - wake0[s.name]) / secs;
            const double preempted =
                static_cast<double>(TreeWakeups(pids[s.name], Switches::Involuntary) - preempt0[s.name]) / secs;
            const double cpuMs = static_cast<double>(TreeTaskClockNs(pids[s.name]) - cpu0[s.name]) / 1e6 / secs;
            const auto& r = clients[s.name]->Result();
            const double blocks = static_cast<double>(r.blocks) / secs;
            std::printf("%-10s option %-9s cpu %6.2f ms/s  wake-ups %6.1f /s (%4.2f a block)  preempted %6.1f /s  "
                        "blocks %6.1f /s  failed %d/%d\n",
                        s.name.c_str(), option.c_str(), cpuMs, wakes, blocks > 0 ? wakes / blocks : 0.0, preempted,
                        blocks, r.failed, sessions);
        }
        std::fflush(stdout);
        clients.clear();
        LoseDatagrams(0);
        for (const Server& s : servers) s.stop(pids[s.name]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, loadOnly = false, idleOnly = false, loss = false, slow = false;
    int clientsOnly = 0, repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clients" && i + 1 < argc) clientsOnly = std::atoi(argv[++i]);
        else if (arg == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--build" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::cerr << "tftp_bench: --build NAME=DIR\n";
                return 1;
            }
            g_builds.emplace_back(spec.substr(0, eq), fs::absolute(spec.substr(eq + 1)).string());
        }
        quick = quick || std::string(argv[i]) == "--quick";
        loadOnly = loadOnly || std::string(argv[i]) == "--load-only";
        idleOnly = idleOnly || std::string(argv[i]) == "--idle-only";
        loss = loss || std::string(argv[i]) == "--loss";
        slow = slow || std::string(argv[i]) == "--slow";
    }
    // Five hundred client sockets, and as many open files in each server.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (geteuid() != 0) {
        std::cerr << "tftp_bench: needs root (a network namespace of its own; tftpd-hpa chroots)\n";
        return 1;
    }
    g_buildDir = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path().string();
    g_atftpd = AtftpdPath();  // before the namespace: fetching it may need the network
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
        std::cerr << "tftp_bench: cannot make a network namespace: " << std::strerror(errno) << "\n";
        return 1;
    }
    // tftpd-hpa resolves its listening address with AI_ADDRCONFIG, which
    // finds no IPv4 at all while loopback is the only interface: give the
    // namespace a veth pair with an address of its own (nothing leaves it).
    for (const auto& cmd : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "tbv0", "type", "veth", "peer", "name", "tbv1"},
             {"ip", "addr", "add", "10.254.0.1/30", "dev", "tbv0"},
             {"ip", "link", "set", "tbv0", "up"},
             {"ip", "link", "set", "tbv1", "up"}}) {
        Wait(Spawn(cmd), 10s);
    }
    char tmpl[] = "/tmp/tftp-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    chmod(g_dir.c_str(), 0755);  // the peers serve as an unprivileged user
    fs::create_directories(g_dir + "/srv");
    fs::create_directories(g_dir + "/cli");
    if (loss || slow) {
        // 8 MiB, every byte compared; --quick: 1 MiB.
        const size_t size = quick ? (1u << 20) : (8u << 20);
        WriteRandom(g_dir + "/srv/lossy.bin", size);
        std::vector<uint8_t> content(size);
        std::ifstream(g_dir + "/srv/lossy.bin", std::ios::binary).read(reinterpret_cast<char*>(content.data()), size);
        if (loss) LossPhase(content, 2, 10);
        if (slow) SlowPhase(content, 5, 10, 60s);
        fs::remove_all(g_dir);
        return 0;
    }
    const size_t bigSize = quick ? (8u << 20) : (64u << 20);
    const size_t floppy = 1474560;
    const std::vector<int> counts = quick ? std::vector<int>{1, 50, 100} : std::vector<int>{1, 200, 500};
    if (!loadOnly && !idleOnly) WriteRandom(g_dir + "/srv/big.bin", bigSize);
    WriteRandom(g_dir + "/srv/floppy.img", floppy);
    std::vector<uint8_t> content(floppy);
    std::ifstream(g_dir + "/srv/floppy.img", std::ios::binary).read(reinterpret_cast<char*>(content.data()), floppy);

    std::vector<Server> servers = Servers();
    auto reportMany = [](const Server& s, int n, const Result& r) {
        std::printf("%-10s %3d clients x 1.44 MB: %6.2f s  cpu %6.2f s  %5.1f us/block  peak %7ld KB  "
                    "%5.1f KB/transfer  resends %llu%s\n",
                    s.name.c_str(), n, r.seconds, r.cpu, r.blocks ? r.cpu / static_cast<double>(r.blocks) * 1e6 : 0.0,
                    r.peakKB, static_cast<double>(r.peakKB - r.startKB) / n,
                    static_cast<unsigned long long>(r.resends), r.ok ? "" : "  FAILED");
        std::fflush(stdout);
    };
    auto many = [&](const Server& s, int n) {
        tftpload::LoadResult load;
        Result r = RunPhase(s, [&] { return LoadMany(s, content, n, load); });
        r.blocks = load.blocks;
        r.resends = load.resends;
        reportMany(s, n, r);
        return r;
    };
    if (clientsOnly > 0) {
        // The one many-client phase, every server once a round, the order
        // turned by one from round to round.
        for (int round = 0; round < repeat; ++round)
            for (size_t k = 0; k < servers.size(); ++k) many(servers[(k + round) % servers.size()], clientsOnly);
        fs::remove_all(g_dir);
        return 0;
    }
    for (const Server& s : servers) {
        Idle idle = IdlePhase(s, 10s);
        std::printf("%-10s idle 10 s: cpu %7.2f ms  wake-ups %llu\n", s.name.c_str(), idle.cpuMs,
                    static_cast<unsigned long long>(idle.wakeups));
        std::fflush(stdout);
    }
    if (idleOnly) {
        fs::remove_all(g_dir);
        return 0;
    }
    const std::vector<int> sizes = {512, 1468, 8192};
    std::map<std::string, std::map<int, Result>> single;
    std::map<std::string, std::map<int, Result>> loads;
    for (const Server& s : servers) {
        for (int b : loadOnly ? std::vector<int>{} : sizes) {
            single[s.name][b] = RunPhase(s, [&] { return FetchOne(s, "big.bin", b, bigSize); });
            const Result& r = single[s.name][b];
            std::printf("%-10s one client, %zu MiB, blksize %4d: %7.2f s  %7.1f MB/s  cpu %6.2f s%s\n", s.name.c_str(),
                        bigSize >> 20, b, r.seconds, r.ok ? bigSize / r.seconds / 1e6 : 0.0, r.cpu,
                        r.ok ? "" : "  FAILED");
            std::fflush(stdout);
        }
        for (int n : counts) loads[s.name][n] = many(s, n);
    }

    std::printf("\ntftpsvc relative to each peer (throughput: >1 is faster; time, cpu, memory: <1 is less)\n");
    const auto& ours = single["tftpsvc"];
    if (!loadOnly) {
        std::printf("%-10s %9s %9s %9s\n", "peer", "bs512", "bs1468", "bs8192");
        for (const Server& s : servers) {
            if (s.name == "tftpsvc") continue;
            std::printf("%-10s", s.name.c_str());
            for (int b : sizes) std::printf(" %9.2f", single[s.name][b].seconds / ours.at(b).seconds);
            std::printf("\n");
        }
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-10s %7s %9s %9s %9s\n", "peer", "clients", "time", "cpu/block", "memory");
    for (const Server& s : servers) {
        if (s.name == "tftpsvc") continue;
        for (int n : counts) {
            const Result& m = loads[s.name][n];
            const Result& o = loads["tftpsvc"][n];
            std::printf("%-10s %7d %9.2f %9.2f %9.2f\n", s.name.c_str(), n, ratio(o.seconds, m.seconds),
                        ratio(o.cpu / std::max<double>(1, o.blocks), m.cpu / std::max<double>(1, m.blocks)),
                        ratio(o.peakKB, m.peakKB));
        }
    }
    fs::remove_all(g_dir);
    return 0;
}
