// Real TFTP clients (tftp-hpa, atftp, curl) against one connection served on
// 127.0.0.1: the loop below stands in for the engine's receive path and
// worker tick, so the clients judge the packets, options and netascii.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "test_support.h"
#include "tftp/connection.h"

// POSIX leaves the declaration of this variable to the program. It hands the client the test's own
// environment.
extern char** environ;

using namespace tftp;
using namespace tftp::testing;

namespace {

// Holds one UDP socket, one connection and a folder for each side. Serve starts a client and pumps
// the socket; Dispatch turns a request into a connection and passes later datagrams to it. The
// connection stays after Serve returns, so tests can read its final state.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tftp-peer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir + "/srv");
        std::filesystem::create_directories(dir + "/cli");
        // SOCK_CLOEXEC keeps the spawned client from inheriting the server's socket.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at 0, so the kernel picks a free one; getsockname then tells which,
        // for the clients' command lines.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = std::to_string(ntohs(a.sin_port));
    }
    void TearDown() override {
        close(fd);
        std::filesystem::remove_all(dir);
    }

    // The stream is closed when the statement ends, so the content is complete before a client is
    // started.
    static void Put(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the client to its end while serving its one transfer; returns the
    // client's exit status (-1 when it had to be stopped).
    int Serve(const std::vector<std::string>& argv) {
        // These pointers refer to the strings in argv, which outlive the spawn. The cast is needed
        // because posix_spawn takes non-const pointers.
        std::vector<char*> args;
        for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The client works inside cli/, so tests can pass plain names such as "in" and "out".
        // posix_spawn does not search PATH, which is why the programs are given with full paths.
        posix_spawn_file_actions_addchdir_np(&fa, (dir + "/cli").c_str());
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir + "/client.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the opening of descriptor 1, since actions run in order; error output then
        // joins client.out, which the tests print on failure.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return -1;

        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        auto nextTick = Clock::now() + std::chrono::milliseconds(100);
        int status = -1;
        bool exited = false;
        std::vector<uint8_t> buf(kReceiveBufferSize);
        while (Clock::now() < deadline) {
            // WNOHANG lets the loop go on serving while the client runs. Once its status has been
            // collected the pid is no longer ours, so waitpid must not be called for it again.
            if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
            // Once the client has gone, take what it sent last (its final
            // ACK) before stopping.
            pollfd p{fd, POLLIN, 0};
            // While the client runs, the wait is 10 ms at most, so ticks are not held up by a
            // silent socket. After its exit the wait is 0, and the first empty poll ends the loop.
            if (poll(&p, 1, exited ? 0 : 10) <= 0) {
                if (exited) break;
            } else {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                // MSG_TRUNC makes recvfrom return the real length of the datagram. One larger than
                // the buffer is then recognised and dropped instead of being handled in cut form.
                ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0 && static_cast<size_t>(n) <= buf.size()) Dispatch(buf.data(), static_cast<size_t>(n), from);
            }
            if (Clock::now() >= nextTick) {
                // Moves on by a fixed step and not from the current time, so ticks that came late
                // are made up, one per pass.
                nextTick += std::chrono::milliseconds(100);
                if (conn) conn->Tick();
            }
        }
        if (!exited) {
            // The time limit has passed with the client still running. The waitpid after the kill
            // collects it, so no zombie is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        // A client ended by a signal has no exit status and is reported as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Dispatch(const uint8_t* d, size_t n, const sockaddr_in& from) {
        uint8_t op = ClassifyDatagram(d, n);
        if (op == RRQ || op == WRQ) {
            // An end status of 0 means the transfer is still running, so a repeated request does
            // not restart it. A finished connection is replaced by the next request.
            if (conn && !conn->EndStatus()) return;  // one live transfer per client
            auto r = ParseRequest(d, n, AllowedOptions{});
            if (!r) return;
            client = from;
            // The server's folder stands for a secure-mode folder.
            r->options.folder = dir + "/srv/";
            conn = std::make_unique<CTFTPConnection>(
                r->options, dir + "/srv/" + r->fileName, from, r->netascii, host,
                [this](const uint8_t* p, size_t len, const sockaddr_in& to) {
                    sendto(fd, p, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                });
            return;
        }
        // Address and port must both match, so a late packet from an earlier client on another
        // port does not reach the new transfer. Both sides are in network byte order and can be
        // compared directly.
        if (conn && from.sin_addr.s_addr == client.sin_addr.s_addr && from.sin_port == client.sin_port)
            conn->HandleDatagram(d, n);
    }

    std::string dir, port;
    int fd = -1;
    RecordingHost host;
    // Declared after host, so it is destroyed before the host it was given.
    std::unique_ptr<CTFTPConnection> conn;
    sockaddr_in client{};
};

// The same length always gives the same bytes, so a test can rebuild the expected content. The i /
// 7 term matters: i * 131 alone repeats every 256 bytes, which would make all 512-byte blocks
// equal and hide a lost or swapped one.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

TEST_F(PeerTest, TftpHpaDownloadsOctetAndNetascii) {
    const std::string text = "line one\nline two\r\nbare CR\rend\n";
    struct {
        std::string content;
        const char* mode;
        std::string expect;
    } cases[] = {
        {Pattern(1500), "octet", Pattern(1500)},
        {Pattern(1024), "octet", Pattern(1024)},  // closing empty block
        {"", "octet", ""},
        {text, "netascii", text},  // encoded here, decoded by the client
    };
    for (const auto& c : cases) {
        Put(dir + "/srv/f", c.content);
        // Removes the result of the previous case, which could otherwise pass for this one.
        std::filesystem::remove(dir + "/cli/out");
        EXPECT_EQ(Serve({"/usr/bin/tftp", "-m", c.mode, "127.0.0.1", port, "-c", "get", "f", "out"}), 0)
            << Get(dir + "/client.out");
        EXPECT_EQ(conn->EndStatus(), kEndDone);
        EXPECT_EQ(Get(dir + "/cli/out"), c.expect) << c.mode << " " << c.content.size();
    }
}

TEST_F(PeerTest, TftpHpaUploadsOctetAndNetascii) {
    // Both modes store under the same name, so the second upload has to replace the first file.
    host.settings.overwrite = true;
    const std::string text = "a\nb\r\nc\rd\n";
    for (const char* mode : {"octet", "netascii"}) {
        // 2048 + 17 bytes are four full blocks of 512 and a last one of 17.
        std::string content = std::string(mode) == "octet" ? Pattern(2048 + 17) : text;
        Put(dir + "/cli/in", content);
        EXPECT_EQ(Serve({"/usr/bin/tftp", "-m", mode, "127.0.0.1", port, "-c", "put", "in", "stored"}), 0)
            << Get(dir + "/client.out");
        EXPECT_EQ(conn->EndStatus(), kEndDone);
        EXPECT_EQ(Get(dir + "/srv/stored"), content) << mode;
    }
}

TEST_F(PeerTest, CurlNegotiatesOptionsAndWrapsBlockNumbers) {
    // blksize 8 makes 65540 blocks: the block after 65535 is 0.
    const std::string big = Pattern(65540 * 8 + 5);
    Put(dir + "/srv/big", big);
    EXPECT_EQ(Serve({"/usr/bin/curl", "-sS", "--tftp-blksize", "8", "-o", "out", "tftp://127.0.0.1:" + port + "/big"}), 0)
        << Get(dir + "/client.out");
    // Masked because the client may ask for further options; only the block size matters here.
    EXPECT_EQ(conn->HonouredOptions() & kOptBlksize, kOptBlksize);
    EXPECT_EQ(conn->EndStatus(), kEndDone);
    // Compared inside EXPECT_TRUE so that a failure does not print half a megabyte of bytes.
    EXPECT_TRUE(Get(dir + "/cli/out") == big);

    // A missing file: ERROR 1, which curl reports as "file not found" (68).
    EXPECT_EQ(Serve({"/usr/bin/curl", "-sS", "-o", "none", "tftp://127.0.0.1:" + port + "/missing"}), 68);
    EXPECT_EQ(host.notFound.size(), 1u);
}

TEST_F(PeerTest, AtftpWithLargeBlocksBothWays) {
    host.settings.overwrite = true;
    const std::string content = Pattern(100000);
    Put(dir + "/srv/f", content);
    // 8192 is the largest block size the parser grants. 100000 bytes make twelve such blocks and a
    // last one of 1696.
    EXPECT_EQ(Serve({"/usr/bin/atftp", "--option", "blksize 8192", "--option", "tsize 0", "--option", "timeout 2",
                     "-g", "-r", "f", "-l", "out", "127.0.0.1", port}),
              0)
        << Get(dir + "/client.out");
    // Compared without a mask: all three options must be honoured and no other bit set.
    EXPECT_EQ(conn->HonouredOptions(), kOptTsize | kOptTimeout | kOptBlksize);
    EXPECT_TRUE(Get(dir + "/cli/out") == content);

    Put(dir + "/cli/up", content);
    // The upload uses 1428-byte blocks: 70 full ones carry 99960 bytes and the last carries 40.
    EXPECT_EQ(Serve({"/usr/bin/atftp", "--option", "blksize 1428", "-p", "-l", "up", "-r", "up.bin", "127.0.0.1", port}),
              0)
        << Get(dir + "/client.out");
    EXPECT_EQ(conn->EndStatus(), kEndDone);
    EXPECT_TRUE(Get(dir + "/srv/up.bin") == content);
}

}  // namespace
