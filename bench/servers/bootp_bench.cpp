// Replies per second, server CPU time per reply and request-to-reply latency
// of bootpservice against Debian's bootpd, on the same bootptab of 1 and
// 10,000 hosts, in one run. Both servers run in a network namespace that this
// program makes; the client runs in a second one, joined by a veth pair.
// Needs root.
//
// bootpd runs as Debian ships it: at its default debug level (no -d), in
// standalone mode (-s) since the package's inetd line is commented out and a
// long-running server is what bootpservice is. At -d 1 it tries the system
// log for every request, which costs it 1.5 to 2 times its CPU per reply;
// that is measured after the others, as an extra line, for comparison only.
//
// Both answer by unicast to the host entry's address after setting a
// neighbour entry, as they do by default; the entries' addresses are on the
// server's subnet, so each reply also runs the neighbour-entry checks. The
// replies go to the clients' hardware addresses, which the client namespace
// does not own, so the client reads them with a packet socket on its link.
// At most kDistinctHosts hosts are asked (spread over the table), so that the
// neighbour entries stay far below the kernel's table limit, which every
// namespace on the machine shares.
//
// Not a test: nothing is asserted; the figures and their ratios are printed.
//
//   bootp_bench [BOOTPSERVICE] [--build NAME=DIR]... [--window W] [--hosts N]
//               [--repeat N] [--no-debug]
// (see README.md; bench/compare runs it with two builds, window 8).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "ovtest/client_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using servers::test::Run;

constexpr int kLatencyRounds = 400;
constexpr int kThroughputRequests = 20000;
std::vector<int> g_windows = {8, 32};   // --window W: that one alone
constexpr int kReplyWaitMs = 200;
constexpr int kDistinctHosts = 200;

struct Throughput {
    double repliesPerSecond = 0;
    double cpuUsPerReply = 0;
    int lost = 0;
};

struct Result {
    double medianUs = 0;
    double p99Us = 0;
    int lost = 0;
    std::vector<Throughput> windows = std::vector<Throughput>(g_windows.size());
};

// A bootpservice to measure, with the service controller and settings
// program of its own build (the service records and settings of one build
// need not be another's), each in a settings root of its own.
struct Ours {
    std::string name;
    std::string bootpservice, svcctl, ovreg;
};

// CPU time, in nanoseconds, that every thread of `pid` has run so far.
uint64_t CpuNs(pid_t pid) {
    uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) total += ns;
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

std::string Mac(int i) {
    char text[13];
    std::snprintf(text, sizeof text, "0200%08X", static_cast<unsigned>(i));
    return text;
}

std::vector<uint8_t> Request(int host, uint32_t xid) {
    std::vector<uint8_t> b(300, 0);
    b[0] = 1;
    b[1] = 1;
    b[2] = 6;
    std::memcpy(b.data() + 4, &xid, 4);
    b[28] = 0x02;
    b[29] = 0x00;
    const uint32_t low = htonl(static_cast<uint32_t>(host));
    std::memcpy(b.data() + 30, &low, 4);
    const uint8_t cookie[] = {99, 130, 83, 99, 255};
    std::memcpy(b.data() + 236, cookie, sizeof cookie);
    return b;
}

class Bench {
public:
    bool Setup() {
        const std::string id = std::to_string(getpid());
        server_ = "ovbn-s" + id;
        client_ = "ovbn-c" + id;
        const std::string s = "ovbs" + id, c = "ovbc" + id;
        clientIf_ = c;
        char tmpl[] = "/tmp/ovbench.XXXXXX";
        dir_ = mkdtemp(tmpl);
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", server_},
            {"ip", "netns", "add", client_},
            {"ip", "link", "add", s, "type", "veth", "peer", "name", c},
            {"ip", "link", "set", s, "netns", server_},
            {"ip", "link", "set", c, "netns", client_},
            {"ip", "-n", server_, "addr", "add", "10.0.0.1/8", "dev", s},
            {"ip", "-n", server_, "link", "set", s, "up"},
            {"ip", "-n", server_, "link", "set", "lo", "up"},
            {"ip", "-n", client_, "addr", "add", "10.0.0.2/8", "dev", c},
            {"ip", "-n", client_, "link", "set", c, "up"},
            {"ip", "-n", client_, "link", "set", "lo", "up"},
        };
        for (const auto& step : steps) {
            const auto r = Run(step);
            if (r.status != 0) {
                std::fprintf(stderr, "setup failed: %s", r.output.c_str());
                return false;
            }
        }
        WriteFile(dir_ + "/boot.img", std::string(512, 'b'));
        return true;
    }

    ~Bench() {
        StopOurs();
        StopBootpd();
        if (!server_.empty()) Run({"ip", "netns", "del", server_});
        if (!client_.empty()) Run({"ip", "netns", "del", client_});
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string WriteTable(int hosts) {
        std::string text = "base:sm=255.0.0.0:bf=" + dir_ + "/boot.img\n";
        for (int i = 0; i < hosts; ++i) {
            char line[160];
            std::snprintf(line, sizeof line, "h%d:ht=ether:ha=%s:ip=10.%d.%d.%d:tc=base\n", i, Mac(i).c_str(),
                          1 + ((i >> 16) & 127), (i >> 8) & 255, i & 255);
            text += line;
        }
        const std::string path = dir_ + "/bootptab" + std::to_string(hosts);
        WriteFile(path, text);
        return path;
    }

    bool StartBootpd(const std::vector<std::string>& command) {
        std::vector<std::string> args = {"ip", "netns", "exec", server_};
        args.insert(args.end(), command.begin(), command.end());
        bootpd_ = servers::test::Start(args, dir_ + "/bootpd.out");
        return bootpd_ > 0;
    }
    // The bootpd processes in the server namespace (which this program made).
    std::vector<pid_t> BootpdPids() const {
        std::vector<pid_t> found;
        const auto pids = Run({"ip", "netns", "pids", server_});
        size_t start = 0;
        while (start < pids.output.size()) {
            size_t end = pids.output.find('\n', start);
            if (end == std::string::npos) end = pids.output.size();
            const pid_t pid = static_cast<pid_t>(std::atol(pids.output.substr(start, end - start).c_str()));
            start = end + 1;
            if (pid <= 1) continue;
            FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
            char comm[32] = {};
            if (f) {
                if (!std::fgets(comm, sizeof comm, f)) comm[0] = '\0';
                std::fclose(f);
            }
            if (std::strncmp(comm, "bootpd", 6) == 0) found.push_back(pid);
        }
        return found;
    }
    pid_t BootpdPid() const {
        const auto pids = BootpdPids();
        return pids.empty() ? -1 : pids.front();
    }
    // bootpd may put itself in the background: every bootpd process in the
    // server namespace is ended by its pid.
    void StopBootpd() {
        if (bootpd_ <= 0) return;
        kill(bootpd_, SIGTERM);
        waitpid(bootpd_, nullptr, 0);
        bootpd_ = -1;
        for (const pid_t pid : BootpdPids()) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    pid_t OurPid() const {
        FILE* f = std::fopen((running_ + "/run/ovalgate/varnelbootp.pid").c_str(), "r");
        long pid = -1;
        if (f) {
            if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
            std::fclose(f);
        }
        return static_cast<pid_t>(pid);
    }

    bool StartOurs(const std::string& table, const Ours& ours) {
        running_ = dir_ + "/root-" + ours.name;
        std::filesystem::create_directories(running_);
        setenv("OVALGATE_ROOT", running_.c_str(), 1);
        const std::string key = "HKLM\\Software\\Varnel\\Ovalgate\\BOOTP";
        Run({ours.ovreg, "set", key, "Data file", "sz", table});
        Run({ours.ovreg, "set", key, "Broadcast", "sz", "No"});
        Run({ours.ovreg, "set", key, "Logging", "sz", "No"});
        Run({ours.svcctl, "create", "VarnelBOOTP", "--binary", ours.bootpservice});
        const auto r = Run({"ip", "netns", "exec", server_, ours.svcctl, "start", "VarnelBOOTP"});
        oursRunning_ = r.status == 0;
        if (oursRunning_) runningSvcctl_ = ours.svcctl;
        else std::fprintf(stderr, "%s did not start: %s", ours.bootpservice.c_str(), r.output.c_str());
        return oursRunning_;
    }
    void StopOurs() {
        if (!oursRunning_) return;
        setenv("OVALGATE_ROOT", running_.c_str(), 1);
        Run({runningSvcctl_, "stop", "VarnelBOOTP"});
        oursRunning_ = false;
    }

    // Runs the measurement on a thread inside the client namespace.
    Result Measure(int hosts, pid_t server) {
        Result result;
        ovtest::WithClientSocket(client_, clientIf_, 0, [&](int s) {
            const int replies = ReplySocket(clientIf_);
            if (replies < 0) return;
            result = Drive(s, replies, hosts, server);
            close(replies);
        });
        return result;
    }

    // Waits (bounded) until the server answers a request.
    bool WaitReady(int hosts) {
        for (int i = 0; i < 50; ++i) {
            bool answered = false;
            ovtest::WithClientSocket(client_, clientIf_, 0, [&](int s) {
                const int replies = ReplySocket(clientIf_);
                if (replies < 0) return;
                Send(s, Request(hosts - 1, 0xFEED0000u + static_cast<uint32_t>(i)));
                answered = Receive(replies, 200) != 0;
                close(replies);
            });
            if (answered) return true;
        }
        return false;
    }

private:
    // A packet socket on the client's link that sees every IPv4 datagram on
    // it, also those sent to hardware addresses the link does not own.
    static int ReplySocket(const std::string& interface) {
        const int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (s < 0) return -1;
        const int size = 4 << 20;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_IP);
        link.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
        if (link.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
            close(s);
            return -1;
        }
        return s;
    }

    static void Send(int s, const std::vector<uint8_t>& request) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(67);
        to.sin_addr.s_addr = INADDR_BROADCAST;
        sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The xid of the next reply (an IPv4 datagram to UDP port 68 holding a
    // boot reply) on the packet socket, or 0 when none came within waitMs.
    static uint32_t Receive(int s, int waitMs) {
        pollfd p{s, POLLIN, 0};
        while (poll(&p, 1, waitMs) == 1) {
            uint8_t buf[1600];
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n < 20 || buf[9] != IPPROTO_UDP) continue;
            const size_t ip = size_t{buf[0] & 0x0Fu} * 4;
            const uint8_t* bootp = buf + ip + 8;
            if (static_cast<size_t>(n) < ip + 8 + 240 || buf[ip + 2] != 0 || buf[ip + 3] != 68 || bootp[0] != 2)
                continue;
            uint32_t xid;
            std::memcpy(&xid, bootp + 4, 4);
            return xid;
        }
        return 0;
    }

    static Result Drive(int s, int replySocket, int hosts, pid_t server) {
        Result result;
        std::mt19937 random(7);
        const int distinct = std::min(hosts, kDistinctHosts);
        std::uniform_int_distribution<int> which(0, distinct - 1);
        auto pick = [&](std::mt19937& r) { return static_cast<int>(int64_t{which(r)} * hosts / distinct); };
        uint32_t xid = 1;

        std::vector<double> us;
        for (int i = 0; i < kLatencyRounds; ++i) {
            const uint32_t id = xid++;
            const auto start = Clock::now();
            Send(s, Request(pick(random), id));
            uint32_t got;
            while ((got = Receive(replySocket, kReplyWaitMs)) != 0 && got != id) {}
            if (got != id) {
                ++result.lost;
                continue;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(us.begin(), us.end());
        if (!us.empty()) {
            result.medianUs = us[us.size() / 2];
            result.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        }

        for (size_t w = 0; w < g_windows.size(); ++w)
            result.windows[w] = Window(s, replySocket, g_windows[w], [&] { return pick(random); }, xid, server);
        return result;
    }

    // A window of requests in flight; a reply lets the next one go.
    template <class Pick>
    static Throughput Window(int s, int replySocket, int window, Pick pick, uint32_t& xid, pid_t server) {
        Throughput result;
        int sent = 0, replies = 0, inFlight = 0;
        const uint64_t cpuBefore = CpuNs(server);
        const auto start = Clock::now();
        while (sent < kThroughputRequests || inFlight > 0) {
            while (sent < kThroughputRequests && inFlight < window) {
                Send(s, Request(pick(), xid++));
                ++sent;
                ++inFlight;
            }
            if (Receive(replySocket, kReplyWaitMs) != 0) {
                ++replies;
                --inFlight;
            } else {
                result.lost += inFlight;   // the window is given up as lost
                inFlight = 0;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t cpu = CpuNs(server) - cpuBefore;
        result.repliesPerSecond = replies / seconds;
        result.cpuUsPerReply = replies > 0 ? cpu / 1000.0 / replies : 0;
        return result;
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    std::string server_, client_, clientIf_, dir_;
    std::string running_, runningSvcctl_;   // the settings root and controller of the bootpservice running
    pid_t bootpd_ = -1;
    bool oursRunning_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "bootp_bench: needs root (network namespaces)\n");
        return 2;
    }
    if (access("/usr/sbin/bootpd", X_OK) != 0) {
        std::fprintf(stderr, "bootp_bench: Debian's bootpd is not installed\n");
        return 2;
    }
    std::vector<Ours> ours;
    std::vector<int> hostCounts = {1, 10000};
    int repeat = 1;
    bool withDebug = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--build" && more) {
            // NAME=DIR: the bootpservice of the build folder DIR.
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0 || eq > 13) {
                std::fprintf(stderr, "bootp_bench: --build NAME=DIR (NAME at most 13 characters)\n");
                return 2;
            }
            const std::string dir = std::filesystem::absolute(spec.substr(eq + 1)).string();
            ours.push_back({spec.substr(0, eq), dir + "/servers/service/bootpservice", dir + "/tools/svcctl/svcctl",
                            dir + "/tools/ovreg/ovreg"});
        } else if (arg == "--window" && more) {
            g_windows = {std::atoi(argv[++i])};
        } else if (arg == "--hosts" && more) {
            hostCounts = {std::atoi(argv[++i])};
        } else if (arg == "--repeat" && more) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-debug") {
            withDebug = false;
        } else if (!arg.empty() && arg[0] != '-') {
            ours.push_back({"bootpservice", arg, SVCCTL, OVREG});
        } else {
            std::fprintf(stderr, "usage: bootp_bench [BOOTPSERVICE] [--build NAME=DIR]... [--window W] "
                                 "[--hosts N] [--repeat N] [--no-debug]\n");
            return 2;
        }
    }
    if (ours.empty()) ours.push_back({"bootpservice", BOOTPSERVICE, SVCCTL, OVREG});
    Bench bench;
    if (!bench.Setup()) return 1;
    // As Debian ships it (no -d: debug level 0), and at debug level 1.
    auto bootpd = [](const std::string& table, bool debug) {
        std::vector<std::string> command = {"/usr/sbin/bootpd", "-s"};
        if (debug) command.insert(command.end(), {"-d", "1"});
        command.push_back(table);
        return command;
    };
    auto joined = [](const std::vector<std::string>& words) {
        std::string line;
        for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
        return line;
    };
    std::printf("bootpd: %s; extra line: %s\n", joined(bootpd("TABLE", false)).c_str(),
                joined(bootpd("TABLE", true)).c_str());
    std::printf("%-6s %-13s | %9s %9s |", "hosts", "server", "median us", "p99 us");
    for (size_t w = 0; w < g_windows.size(); ++w) std::printf(" %9s %7s", "replies/s", "us CPU");
    std::printf(" | %s\n%-6s %-13s | %19s |", "lost", "", "", "one at a time");
    for (const int window : g_windows) std::printf(" %17s", ("window " + std::to_string(window)).c_str());
    std::printf(" |\n");
    for (int hosts : hostCounts) {
        const std::string table = bench.WriteTable(hosts);
        auto row = [&](const std::string& name, const Result& r) {
            int lost = r.lost;
            for (const auto& w : r.windows) lost += w.lost;
            std::printf("%-6d %-13s | %9.1f %9.1f |", hosts, name.c_str(), r.medianUs, r.p99Us);
            for (const auto& w : r.windows) std::printf(" %9.0f %7.1f", w.repliesPerSecond, w.cpuUsPerReply);
            std::printf(" | %d\n", lost);
        };
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        // Each round measures every server once, the order turned by one
        // from round to round, so that a change in the machine's load falls
        // on all of them alike.
        for (int round = 0; round < repeat; ++round) {
            Result theirs;
            std::vector<Result> mine(ours.size());
            const size_t servers = ours.size() + 1;
            for (size_t k = 0; k < servers; ++k) {
                const size_t which = (k + static_cast<size_t>(round)) % servers;
                if (which == ours.size()) {
                    if (bench.StartBootpd(bootpd(table, false)) && bench.WaitReady(hosts))
                        theirs = bench.Measure(hosts, bench.BootpdPid());
                    bench.StopBootpd();
                } else {
                    if (bench.StartOurs(table, ours[which]) && bench.WaitReady(hosts))
                        mine[which] = bench.Measure(hosts, bench.OurPid());
                    bench.StopOurs();
                }
            }
            row("bootpd", theirs);
            for (size_t i = 0; i < ours.size(); ++i) row(ours[i].name, mine[i]);
            for (size_t i = 0; i < ours.size(); ++i) {
                const std::string name = ours.size() == 1 ? "ours/bootpd" : ours[i].name + "/bootpd";
                std::printf("%-6s %-13s | %9.2f %9s |", "", name.c_str(), ratio(mine[i].medianUs, theirs.medianUs), "");
                for (size_t w = 0; w < g_windows.size(); ++w)
                    std::printf(" %9.2f %7.2f", ratio(mine[i].windows[w].repliesPerSecond, theirs.windows[w].repliesPerSecond),
                                ratio(mine[i].windows[w].cpuUsPerReply, theirs.windows[w].cpuUsPerReply));
                std::printf(" |\n");
            }
            std::fflush(stdout);
        }
        if (withDebug) {
            Result debug;
            if (bench.StartBootpd(bootpd(table, true)) && bench.WaitReady(hosts))
                debug = bench.Measure(hosts, bench.BootpdPid());
            bench.StopBootpd();
            row("(bootpd -d 1)", debug);
        }
        std::fflush(stdout);
    }
    return 0;
}
