// tftpdesk keeps the receive folder's reserve as tftpsvc does, for every
// upload at once: four puts by real clients (tftp-hpa without a size, curl
// with tsize) on 127.0.0.1 at once, into a 16 MiB tmpfs of the test's own in
// a mount namespace that the test process makes (needs root).
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "desk_support.h"
#include "harness.h"
#include "ovtest/process.h"
#include "tftp/desk/serving.h"

namespace tftp::desk {
namespace {

using namespace std::chrono_literals;
using testing::DeskKey;
using testing::kLoopback;
using testing::OpenerFor;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;
using tftptest::Pattern;
namespace fs = std::filesystem;

class DeskReserveTest : public ::testing::Test {
protected:
    // The namespace is split off and made private before the mount, so that the tmpfs stays
    // invisible to the rest of the system. unshare moves the calling thread alone, and threads
    // started later inherit its namespace, so the server has to be created after it.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a tmpfs of its own";
        fs::create_directories(in);
        fs::create_directories(cli);
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mount("tftpdesk-reserve", in.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
        mounted = true;
        key.SetDword("wPort", 0);
        key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
        key.SetDword("fTransmitFilesSecureMode", 1);
        key.SetString("szTransmitFilesDirectory", dir.path() + "/");
        key.SetDword("fReceiveFilesSecureMode", 1);
        key.SetString("szReceiveFilesDirectory", in + "/");
        key.SetDword("fOverwriteIfExit", 1);
        ServingControl::Hooks hooks;
        hooks.box = [](const std::string&) {};
        hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback}; };
        control = std::make_unique<ServingControl>(clk::System(), OpenerFor(&key), dir.path() + "/", hooks);
        control->ProgramStarted();
        ASSERT_TRUE(control->serving());
        port = std::to_string(control->ListeningPorts().at(0));
    }
    // Also runs after a skipped or failed SetUp, hence the checks on control and mounted. The
    // server stops before the folder under it goes, and MNT_DETACH lets the unmount succeed even
    // while something still has a file open there.
    void TearDown() override {
        if (control) control->StopServingCommand();
        control.reset();
        if (mounted) umount2(in.c_str(), MNT_DETACH);
    }
    uint64_t Available() const {
        struct statvfs s{};
        EXPECT_EQ(statvfs(in.c_str(), &s), 0);
        return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(in), fs::directory_iterator()));
    }

    // dir comes first because the initializers of in and cli use it. The clients' source files lie
    // in cli, outside the tmpfs, and so take none of its room.
    TempFolder dir;
    const std::string in = dir / "in";
    const std::string cli = dir / "cli";
    bool mounted = false;
    DeskKey key;
    std::unique_ptr<ServingControl> control;
    std::string port;
};

TEST_F(DeskReserveTest, UploadsAtOnceShareOneReserve) {
    // A twentieth of 16,777,216 bytes, cut to 838,860. That leaves 15,938,356 bytes for uploads:
    // three files of 4,000,000 fit, while four need 16,000,000.
    const uint64_t reserve = (16u << 20) / 20;
    for (const bool tsize : {false, true}) {
        SCOPED_TRACE(tsize ? "curl, with tsize" : "tftp-hpa, without a size");
        std::vector<std::string> contents(4);
        // Sized before the threads start, so each thread writes an element of its own and nothing
        // is reallocated under them.
        std::vector<ovtest::RunResult> results(4);
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "up" + std::to_string(i) + ".bin";
            contents[i] = Pattern(4000000, (tsize ? 60 : 50) + i);
            WriteAll(cli + "/" + name, contents[i]);
            std::vector<std::string> argv =
                tsize ? std::vector<std::string>{"curl", "-sS", "-v", "-T", cli + "/" + name,
                                                 "tftp://127.0.0.1:" + port + "/" + name}
                      : std::vector<std::string>{"tftp", "-m", "octet", "127.0.0.1", port, "-c", "put",
                                                 cli + "/" + name, name};
            // argv is copied because it ends with this iteration, while results outlives the join
            // below.
            clients.emplace_back([&results, i, argv] { results[i] = ovtest::Run(argv); });
        }
        for (auto& t : clients) t.join();
        control->Drain();
        size_t stored = 0;
        for (int i = 0; i < 4; ++i) {
            const std::string name = in + "/up" + std::to_string(i) + ".bin";
            // Each upload must end in one of two ways: the whole file is there, or its client was
            // told that the disk is full.
            if (fs::exists(name)) {
                EXPECT_TRUE(ReadAll(name) == contents[i]) << name << " stored, but not whole";
                ++stored;
            } else {
                EXPECT_NE(results[i].output.find("Disk full or allocation exceeded"), std::string::npos)
                    << results[i].output;
            }
        }
        EXPECT_LT(stored, 4u) << "four files of 4,000,000 bytes do not fit above a reserve of " << reserve;
        EXPECT_GE(stored, 2u) << "two of them fit whatever the order";
        // The refused uploads' temporary files go when their transfers end.
        for (int i = 0; i < 500 && Entries() != stored; ++i) {
            // Up to 500 rounds of 20 ms, about ten seconds, for the refused uploads to be cleared
            // away.
            control->Drain();
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(Entries(), stored) << "a partial file stayed";
        EXPECT_GE(Available(), reserve);
        // The second round uses the same four names and needs the whole room again.
        for (const auto& e : fs::directory_iterator(in)) fs::remove(e.path());
    }
}

// A tsize that says less than the client sends claims no less: the data
// beyond it claims room as it comes. Two clients that each say 1000 bytes and
// send 700,000, at once, with 1,000,000 bytes of room above the reserve: one
// is stored, the other ends with ERROR 3 and leaves no file.
TEST_F(DeskReserveTest, DataBeyondALyingTsizeClaimsRoomToo) {
    const uint64_t reserve = (16u << 20) / 20;
    // Leaves about 1,000,000 bytes above the reserve, slightly less once tmpfs rounds the filler
    // up to whole pages. One upload of 700,000 fits in that; two, at 1,400,000, do not.
    WriteAll(in + "/filler", std::string(Available() - reserve - 1000000, 'f'));
    using testing::Client;
    struct Liar {
        std::unique_ptr<Client> client;
        uint16_t block = 0;  // the last block acknowledged
        bool refused = false;
    };
    const std::string content = Pattern(700000, 70);
    // 700,000 / 512 is 1367, plus one for the last, short block of 96 bytes: 1368 in all. With an
    // exact multiple of 512 the extra block would be the empty one that ends a TFTP transfer.
    const uint16_t blocks = static_cast<uint16_t>(content.size() / 512 + 1);
    Liar liars[2];
    for (int i = 0; i < 2; ++i) {
        liars[i].client = std::make_unique<Client>(static_cast<uint16_t>(std::stoi(port)));
        // A write request, opcode 2. The explicit length keeps the leading zero byte, and the
        // separators are added as characters because a "\0" literal would append nothing.
        const std::string request = std::string("\0\2", 2) + "liar" + std::to_string(i) + ".bin" + '\0' + "octet" +
                                    '\0' + "tsize" + '\0' + "1000" + '\0';
        liars[i].client->Send(std::vector<uint8_t>(request.begin(), request.end()));
        const auto oack = liars[i].client->Receive();
        ASSERT_GE(oack.size(), 2u);
        ASSERT_EQ(oack[1], 6) << "no option acknowledgement";
    }
    // Block by block, each in turn.
    for (bool going = true; going;) {
        // Set again by each acknowledged block, so the loop ends after a pass in which neither
        // client moved on. Taking turns keeps both uploads growing together until the room runs
        // out.
        going = false;
        for (Liar& l : liars) {
            if (l.refused || l.block == blocks) continue;
            // Blocks count from 1, so with `block` acknowledged the next one starts at block *
            // 512. After 1367 blocks that is offset 699,904, with 96 bytes left to send.
            const size_t at = size_t{l.block} * 512;
            const size_t n = std::min<size_t>(512, content.size() - at);
            std::vector<uint8_t> data(4 + n);
            data[1] = 3;
            // The block number goes high byte first: 1368 is sent as 0x05, 0x58.
            data[2] = uint8_t((l.block + 1) >> 8);
            data[3] = uint8_t(l.block + 1);
            std::memcpy(data.data() + 4, content.data() + at, n);
            l.client->Send(data);
            const auto answer = l.client->Receive();
            ASSERT_GE(answer.size(), 4u);
            if (answer[1] == 5) {
                EXPECT_EQ(answer[3], 3) << "not ERROR 3";
                // The filler and two partial files make three entries. Waiting for two keeps the
                // other client from being refused over room that this upload still holds.
                l.refused = true;
                // Its partial file goes, and the room with it, when its
                // transfer is taken down.
                for (int i = 0; i < 500 && Entries() > 2; ++i) std::this_thread::sleep_for(10ms);
                continue;
            }
            ASSERT_EQ(answer[1], 4);
            ++l.block;
            going = true;
        }
    }
    // Differs only if exactly one was refused, whichever it was.
    EXPECT_NE(liars[0].refused, liars[1].refused) << "one of them fits, not both";
    for (int i = 0; i < 2; ++i) {
        const std::string name = in + "/liar" + std::to_string(i) + ".bin";
        if (liars[i].refused) EXPECT_FALSE(fs::exists(name)) << name;
        else EXPECT_TRUE(ReadAll(name) == content) << name;
    }
    for (int i = 0; i < 500 && Entries() != 2; ++i) {
        control->Drain();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Entries(), 2u) << "a partial file stayed";
    EXPECT_GE(Available(), reserve);
}

}  // namespace
}  // namespace tftp::desk
