// What the editor writes, Debian's bootpd reads with the same hosts,
// addresses and boot files as the file the editor read. bootpd runs inside a
// network namespace this test makes; requests come from a second namespace
// over a veth pair with 192.0.2.0/24 (documentation) addresses.
#include "tabeditor/editor_doc.h"

#include "ovtest/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tabeditor;
namespace fs = std::filesystem;

namespace {

int RunWait(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    pid_t pid = ovtest::Start(args, output);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class BootpdCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        for (const char* tool : {"/usr/sbin/bootpd", "/usr/sbin/ip", "/usr/bin/python3"})
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
        if (RunWait({"/usr/bin/python3", "-c", "import scapy.all"}) != 0) GTEST_SKIP() << "python3-scapy is missing";
        tableFulls_ = ovtest::NeighbourTableFulls();

        ASSERT_FALSE(scoped_.path().empty()) << "cannot make a temporary folder";
        dir_ = scoped_.path();
        std::string tag = std::to_string(getpid());
        serverNs_ = "ovtab-s-" + tag;
        clientNs_ = "ovtab-c-" + tag;
        std::string serverIf = "ovtS" + tag.substr(0, 8), clientIf = "ovtC" + tag.substr(0, 8);
        clientIf_ = clientIf;
        nsMade_ = true;  // from here on TearDown removes whatever was made
        const std::vector<std::vector<std::string>> setup = {
            {"/usr/sbin/ip", "netns", "add", serverNs_},
            {"/usr/sbin/ip", "netns", "add", clientNs_},
            {"/usr/sbin/ip", "link", "add", serverIf, "netns", serverNs_, "type", "veth", "peer", "name", clientIf,
             "netns", clientNs_},
            {"/usr/sbin/ip", "-n", serverNs_, "addr", "add", "192.0.2.1/24", "dev", serverIf},
            {"/usr/sbin/ip", "-n", clientNs_, "addr", "add", "192.0.2.2/24", "dev", clientIf},
            {"/usr/sbin/ip", "-n", serverNs_, "link", "set", serverIf, "up"},
            {"/usr/sbin/ip", "-n", clientNs_, "link", "set", clientIf, "up"},
            {"/usr/sbin/ip", "-n", serverNs_, "link", "set", "lo", "up"},
        };
        for (const auto& cmd : setup) ASSERT_EQ(RunWait(cmd), 0) << cmd[2] << " " << cmd[3];
    }
    void TearDown() override {
        if (HasFailure()) ovtest::NoteNeighbourTableOverflow(tableFulls_);
        if (nsMade_) {
            RunWait({"/usr/sbin/ip", "netns", "del", serverNs_});
            RunWait({"/usr/sbin/ip", "netns", "del", clientNs_});
        }
    }

    // Serves the file with bootpd in the server namespace and asks for each
    // address from the client namespace: address -> "yiaddr file".
    std::map<std::string, std::string> Ask(const std::string& bootptab, const std::vector<std::string>& macs) {
        std::string log = (dir_ / "bootpd.log").string();
        // bootpd answers by unicast to the new address through a neighbour
        // entry it sets itself; entries the previous run left behind go
        // stale (nobody owns those hardware addresses) and swallow replies.
        RunWait({"/usr/sbin/ip", "-n", serverNs_, "neigh", "flush", "all"});
        pid_t bootpd = ovtest::Start(
            {"/usr/sbin/ip", "netns", "exec", serverNs_, "/usr/sbin/bootpd", "-s", "-d", "4", bootptab}, log);
        EXPECT_GT(bootpd, 0);
        // Ready once it has read the file (bounded wait, generous for a loaded machine).
        for (int i = 0; i < 300 && Slurp(log).find("entries") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char* source = std::getenv("OVALGATE_SOURCE_DIR");
        std::string client = std::string(source ? source : ".") + "/tabeditor/core/tests/bootp_client.py";
        std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", clientNs_, "/usr/bin/python3", client,
                                         clientIf_};
        args.insert(args.end(), macs.begin(), macs.end());
        std::string out = (dir_ / "client.out").string();
        EXPECT_EQ(RunWait(args, out), 0) << Slurp(out);
        kill(bootpd, SIGTERM);
        waitpid(bootpd, nullptr, 0);
        lastLog_ = Slurp(log) + Slurp(out);

        std::map<std::string, std::string> answers;
        // scapy's warnings share the output; only answer lines count.
        std::istringstream lines(Slurp(out));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string mac, ip, file;
            if (words >> mac >> ip >> file && std::find(macs.begin(), macs.end(), mac) != macs.end())
                answers[mac] = ip + " " + file;
        }
        return answers;
    }

    ovtest::ScopedDir scoped_{"tabbootpd"};
    fs::path dir_;
    std::string serverNs_, clientNs_, clientIf_;
    bool nsMade_ = false;
    uint64_t tableFulls_ = 0;
    std::string lastLog_;
};

}  // namespace

TEST_F(BootpdCrossCheck, EditorOutputServesTheSameHosts) {
    const std::string d = dir_.string();
    for (const char* image : {"dos.img", "pc2.img", "pc3.img"}) std::ofstream(dir_ / image) << "boot";
    // Comments with TABs, continuation lines, templates that include
    // templates, a repeated tag. LF line ends: bootpd does not take a CR in
    // front of the LF as a line end, so a continuation line in a CR LF file
    // is lost to it (the boot servers and the editor read both).
    const std::string original =
        "# Lab hosts\n#\tcross-checked with bootpd\n\n"
        ".base:ht=1:sm=255.255.255.0:\\\n\t:gw=192.0.2.1:\n"
        "lab:tc=.base:ds=192.0.2.1:\n\n"
        "# first PC\n#\tdesk 12\n"
        "pc1:tc=lab:ha=0000E8123456:ip=192.0.2.10:bf=" + d + "/dos.img\n"
        "pc2:\\\n    tc=lab:\\\n    ha=0000e8123457:\\\n    ip=192.0.2.11:\\\n    bf=" + d + "/pc2.img:\n"
        "pc3:ht=1:ha=00A0C9000003:ip=192.0.2.99:ip=192.0.2.12:bf=" + d + "/pc3.img\n"
        "pc4:tc=lab:ha=00A0C9000004:ip=192.0.2.13\n";
    const std::string originalPath = d + "/original";
    std::ofstream(originalPath, std::ios::binary) << original;
    const std::vector<std::string> macs = {"0000E8123456", "0000E8123457", "00A0C9000003", "00A0C9000004",
                                           "0000E8999999"};

    auto want = Ask(originalPath, macs);
    ASSERT_EQ(want.size(), macs.size());
    const std::map<std::string, std::string> expected = {
        {"0000E8123456", "192.0.2.10 " + d + "/dos.img"}, {"0000E8123457", "192.0.2.11 " + d + "/pc2.img"},
        {"00A0C9000003", "192.0.2.12 " + d + "/pc3.img"}, {"00A0C9000004", "192.0.2.13 -"},
        {"0000E8999999", "none -"}};
    ASSERT_EQ(want, expected) << lastLog_;

    // Single-line with CR LF (the editor's default), multi-line with LF,
    // single-line with LF.
    for (int form = 0; form < 3; ++form) {
        EditorSettings settings;
        settings.singleFormat = form == 1;
        settings.lf = form != 0;
        CEditorDoc doc(nullptr, &settings);
        ASSERT_TRUE(doc.OnOpenDocument(originalPath));
        doc.SetLineEnd(settings.lf);
        ASSERT_EQ(doc.hosts.count(), 4);
        std::string written = d + "/written" + std::to_string(form);
        ASSERT_TRUE(doc.OnSaveDocument(written));
        EXPECT_EQ(Ask(written, macs), want) << Slurp(written) << lastLog_;
    }
}
