// Real TFTP clients (curl, atftp, tftp-hpa) against tftpsvc run as a service
// in a network namespace of the test's own: downloads at each block size and
// option setting, netascii, uploads, secure folders, many clients at once,
// and downloads through a relay that loses datagrams.
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <algorithm>

#include "harness.h"
#include "ovtest/acl.h"
#include "ovtest/privileged.h"

using namespace tftptest;

namespace {

const auto* const kNamespace = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

constexpr size_t kFloppy = 1474560;  // a 1.44 MB diskette image

class ClientsTest : public ServiceFixture {
protected:
    std::string Cli(const std::string& name) const { return root + "/cli/" + name; }
    std::string Srv(const std::string& name) const { return root + "/srv/" + name; }
    std::string In(const std::string& name) const { return root + "/in/" + name; }
    // Runs a client in the client folder; its output goes to cli/out.txt.
    int Client(const std::vector<std::string>& argv) { return RunProcess(argv, root + "/cli", Cli("out.txt"), 120s); }
    std::string ClientOutput() { return ReadFile(Cli("out.txt")); }
};

TEST_F(ClientsTest, CurlDownloadsAtEachBlockSizeWithTsize) {
    const std::map<std::string, std::string> files = {
        {"floppy.img", Pattern(kFloppy)},  // also a whole number of 512- and 8192-byte blocks
        {"odd.bin", Pattern(100001, 2)},
    };
    // (An empty file is not among them: curl refuses the tsize of 0 that the
    // acknowledgement then rightly carries. tftp-hpa and atftp take it below.)
    for (const auto& [name, content] : files) WriteFile(Srv(name), content);
    StartService();
    for (int blksize : {512, 1468, 8192}) {
        for (const auto& [name, content] : files) {
            SCOPED_TRACE(name + " blksize " + std::to_string(blksize));
            fs::remove(Cli(name));
            EXPECT_EQ(Client({"curl", "-sS", "-v", "--tftp-blksize", std::to_string(blksize), "-o", Cli(name),
                              Url(name)}),
                      0)
                << ClientOutput();
            EXPECT_TRUE(ReadFile(Cli(name)) == content);
            // The size was offered in the option acknowledgement, and the
            // block size taken as asked.
            EXPECT_NE(ClientOutput().find("got option=(tsize) value=(" + std::to_string(content.size()) + ")"),
                      std::string::npos);
            if (blksize != 512) {
                EXPECT_NE(ClientOutput().find("got option=(blksize) value=(" + std::to_string(blksize) + ")"),
                          std::string::npos);
            }
        }
    }
}

// fTFTPOptions decides which of atftp's requested options are acknowledged;
// the transfer is correct either way.
TEST_F(ClientsTest, AtftpWithEachOptionAllowedOrNot) {
    const std::string content = Pattern(70000, 3);
    WriteFile(Srv("f.bin"), content);
    struct Case {
        uint32_t bits;
        const char* oack;  // the options atftp traces as acknowledged, or null when no OACK comes
    };
    for (const Case& c : {Case{7, "tsize: 70000, timeout: 3, blksize: 1468"}, Case{1, "tsize: 70000"},
                          Case{2, "timeout: 3"}, Case{4, "blksize: 1468"}, Case{5, "tsize: 70000, blksize: 1468"},
                          Case{0, nullptr}}) {
        SCOPED_TRACE("fTFTPOptions " + std::to_string(c.bits));
        StopService();
        SetDword("fTFTPOptions", c.bits);
        StartService();
        fs::remove(Cli("f.bin"));
        EXPECT_EQ(Client({"atftp", "--trace", "--option", "tsize", "--option", "blksize 1468", "--option", "timeout 3",
                          "-g", "-r", "f.bin", "-l", Cli("f.bin"), "127.0.0.1", Port()}),
                  0)
            << ClientOutput();
        EXPECT_TRUE(ReadFile(Cli("f.bin")) == content);
        if (c.oack) {
            // atftp ends its list with ", " and two backspaces.
            EXPECT_NE(ClientOutput().find("received OACK <" + std::string(c.oack) + ", \b\b>"), std::string::npos)
                << ClientOutput();
        } else {
            EXPECT_EQ(ClientOutput().find("OACK"), std::string::npos) << ClientOutput();
        }
    }
    // Without any option requested, atftp gets plain 512-byte blocks.
    fs::remove(Cli("f.bin"));
    EXPECT_EQ(Client({"atftp", "-g", "-r", "f.bin", "-l", Cli("f.bin"), "127.0.0.1", Port()}), 0);
    EXPECT_TRUE(ReadFile(Cli("f.bin")) == content);
}

// tftp-hpa in octet mode gets the bytes; in netascii mode it turns the
// server's CR LF and CR NUL back into the local form, so a text file with LF
// lines and a bare CR arrives unchanged, across block boundaries too.
TEST_F(ClientsTest, TftpHpaOctetAndNetascii) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + (i % 7 == 0 ? "\rwith CR\n" : "\n");
    WriteFile(Srv("text.txt"), text);
    WriteFile(Srv("bin.img"), Pattern(200000, 4));
    StartService();
    for (const char* mode : {"octet", "netascii"}) {
        SCOPED_TRACE(mode);
        fs::remove(Cli("text.txt"));
        EXPECT_EQ(Client({"tftp", "-m", mode, "127.0.0.1", Port(), "-c", "get", "text.txt"}), 0);
        EXPECT_TRUE(ReadFile(Cli("text.txt")) == text) << ClientOutput();
    }
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "get", "bin.img"}), 0);
    EXPECT_TRUE(ReadFile(Cli("bin.img")) == ReadFile(Srv("bin.img")));
    // An empty file: one empty DATA block, with options and without.
    WriteFile(Srv("empty.bin"), "");
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "get", "empty.bin"}), 0);
    EXPECT_TRUE(fs::exists(Cli("empty.bin")) && fs::file_size(Cli("empty.bin")) == 0) << ClientOutput();
    EXPECT_EQ(Client({"atftp", "--option", "tsize", "-g", "-r", "empty.bin", "-l", Cli("empty2.bin"), "127.0.0.1",
                      Port()}),
              0)
        << ClientOutput();
    EXPECT_TRUE(fs::exists(Cli("empty2.bin")) && fs::file_size(Cli("empty2.bin")) == 0);
    // curl keeps netascii as it came over the wire: LF went out as CR LF,
    // a bare CR as CR NUL.
    std::string wire;
    for (char ch : text) wire += ch == '\n' ? std::string("\r\n") : ch == '\r' ? std::string("\r\0", 2) : std::string(1, ch);
    EXPECT_EQ(Client({"curl", "-sS", "-o", Cli("wire.txt"), Url("text.txt;mode=netascii")}), 0);
    EXPECT_TRUE(ReadFile(Cli("wire.txt")) == wire);
}

// Uploads land in the receive folder; with overwriting off an existing file
// is refused (ERROR 6) and kept, with it on the file is replaced.
TEST_F(ClientsTest, UploadsWithOverwriteOffAndOn) {
    const std::string first = Pattern(50000, 5), second = Pattern(3000, 6);
    WriteFile(Cli("first.bin"), first);
    WriteFile(Cli("second.bin"), second);
    StartService();
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "first.bin", "a.bin"}), 0);
    EXPECT_TRUE(ReadFile(In("a.bin")) == first);
    EXPECT_EQ(Client({"atftp", "-p", "-l", Cli("first.bin"), "-r", "b.bin", "127.0.0.1", Port()}), 0);
    EXPECT_TRUE(ReadFile(In("b.bin")) == first);
    // Overwrite off (the default): both clients are refused, the files stay.
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "second.bin", "a.bin"});
    EXPECT_NE(ClientOutput().find("Error code 6"), std::string::npos) << ClientOutput();
    EXPECT_NE(Client({"atftp", "-p", "-l", Cli("second.bin"), "-r", "b.bin", "127.0.0.1", Port()}), 0);
    EXPECT_TRUE(ReadFile(In("a.bin")) == first);
    EXPECT_TRUE(ReadFile(In("b.bin")) == first);
    // Overwrite is read for every new transfer: no restart needed.
    SetDword("fOverwriteIfExit", 1);
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "second.bin", "a.bin"}), 0);
    EXPECT_EQ(Client({"atftp", "-p", "-l", Cli("second.bin"), "-r", "b.bin", "127.0.0.1", Port()}), 0);
    EXPECT_TRUE(ReadFile(In("a.bin")) == second);
    EXPECT_TRUE(ReadFile(In("b.bin")) == second);
    EXPECT_NE(Log().find("UPLOAD   "), std::string::npos);
}

// The receive folder's ACL when installed: the owner, the services' account,
// the owning group and the mask with rwx, others with nothing.
std::string SharedAcl(uid_t user) {
    namespace acl = ovtest::acl;
    return acl::Text({{acl::UserObj, 7}, {acl::User, 7, user}, {acl::GroupObj, 7}, {acl::Mask, 7}, {acl::Other, 0}});
}

// The service under its own account, with a receive folder it may not write:
// the client's ERROR and the log line say why. Given the installed layout
// (setgid folder of the administrators' group, default ACL for the account),
// the upload is stored, and a member of the group may write what the service
// made, as the service may replace what a member made.
TEST_F(ClientsTest, UploadThatCannotBeStoredSaysWhyAndTheSharedFolderTakesIt) {
    std::string why;
    ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
    const uid_t account = ovtest::UidOf("_ovalgate");
    const gid_t group = ovtest::GidOf("ovalgate");
    ASSERT_EQ(svc::DeleteService("VarnelTFTP"), 0);
    svc::ServiceConfig c;
    c.name = "VarnelTFTP";
    c.displayName = "Varnel TFTP";
    c.binaryPath = Tftpsvc();
    c.account = "_ovalgate";
    c.capabilities = {"cap_net_bind_service"};  // as installed
    ASSERT_EQ(svc::CreateService(c), 0);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    const std::string events = root + "/events.txt";
    WriteFile(events, "");
    ASSERT_EQ(chown(events.c_str(), account, 0), 0);
    fs::create_directories(root + "/log");
    SetString("szLogFilesDirectory", root + "/log/");
    SetDword("fOverwriteIfExit", 1);
    auto share = [&](const std::string& folder) {
        ASSERT_EQ(chown(folder.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
        const std::string acl = SharedAcl(account);
        ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    };
    share(root + "/log");
    const std::string content = Pattern(3000, 22);
    WriteFile(Cli("up.bin"), content);
    StartService();

    // in/ is root's own 0755 folder: the account may not create there.
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.bin", "up.bin"});
    EXPECT_NE(ClientOutput().find("Error code 2: Access violation: cannot create file: Permission denied"),
              std::string::npos)
        << ClientOutput();
    const std::string log = ReadFile(root + "/log/Varnel-TFTPS.LOG");
    EXPECT_NE(log.find(" REFUSED " + In("up.bin") + " because cannot create file: Permission denied"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_empty(In("")));

    share(In(""));
    ASSERT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.bin", "up.bin"}), 0)
        << ClientOutput();
    EXPECT_TRUE(ReadFile(In("up.bin")) == content);
    struct stat st {};
    ASSERT_EQ(stat(In("up.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account);
    EXPECT_EQ(st.st_gid, group) << "the setgid folder's group";
    // The temporary file was made in the folder, so the stored file carries
    // the folder's default ACL: a member of the group may write it.
    auto writes = [](const std::string& user, const std::string& path) {
        // truncate -s +0 opens the file for writing and changes nothing.
        return ovtest::RunAs(user, {"truncate", "-s", "+0", path}).status == 0;
    };
    EXPECT_TRUE(writes("ovg-member", In("up.bin")));
    EXPECT_FALSE(writes("ovg-outsider", In("up.bin")));
    // And the log the service made.
    EXPECT_TRUE(writes("ovg-member", root + "/log/Varnel-TFTPS.LOG"));
    // A file a member made there is replaced by the service's upload.
    ASSERT_EQ(ovtest::RunAs("ovg-member", {"truncate", "-s", "5", In("mine.bin")}).status, 0);
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.bin", "mine.bin"}), 0)
        << ClientOutput();
    EXPECT_TRUE(ReadFile(In("mine.bin")) == content);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(In(""))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mine.bin", "up.bin"})) << "no temporary file is left";
}

// Without receive secure mode the name is used as the client gives it.
TEST_F(ClientsTest, UploadOutsideTheReceiveFolderWhenSecureModeIsOff) {
    SetDword("fReceiveFilesSecureMode", 0);
    const std::string content = Pattern(9000, 7);
    WriteFile(Cli("u.bin"), content);
    StartService();
    // Not confined by a receive folder, an upload may only create files in a
    // folder that every user may write.
    fs::create_directories(root + "/elsewhere");
    fs::create_directories(root + "/private");
    fs::permissions(root + "/elsewhere", fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(root + "/private", fs::perms::owner_all);
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "u.bin", root + "/private/u.bin"});
    EXPECT_NE(ClientOutput().find("Error code 2"), std::string::npos) << ClientOutput();
    EXPECT_FALSE(fs::exists(root + "/private/u.bin"));
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "u.bin", root + "/elsewhere/u.bin"}), 0);
    EXPECT_TRUE(ReadFile(root + "/elsewhere/u.bin") == content);
    EXPECT_EQ(Client({"atftp", "-p", "-l", Cli("u.bin"), "-r", root + "/elsewhere/v.bin", "127.0.0.1", Port()}), 0);
    EXPECT_TRUE(ReadFile(root + "/elsewhere/v.bin") == content);
}

// Secure modes keep each kind of request inside its folder: an absolute name
// is taken as below the folder, ".." is refused, a missing file is ERROR 1
// with its event.
TEST_F(ClientsTest, SecureModesConfineReadsAndWrites) {
    WriteFile(Srv("inside.txt"), "served\n");
    WriteFile(root + "/secret.txt", "not to be served\n");
    WriteFile(Cli("up.txt"), "upload\n");
    StartService();
    struct Read {
        std::string name;
        const char* error;  // tftp-hpa's report, or null for success
    };
    for (const Read& r : {Read{"inside.txt", nullptr}, Read{"../secret.txt", "Error code 2"},
                          Read{"..\\secret.txt", "Error code 2"}, Read{root + "/secret.txt", "Error code 0"},
                          Read{"missing.txt", "Error code 1"},
                          Read{"nosuch/missing.txt", "Error code 0: Unspecified file opening error detected!"}}) {
        SCOPED_TRACE(r.name);
        fs::remove(Cli("got.txt"));
        Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "get", r.name, "got.txt"});
        if (r.error) {
            EXPECT_NE(ClientOutput().find(r.error), std::string::npos) << ClientOutput();
            EXPECT_NE(ReadFile(Cli("got.txt")), "not to be served\n");
        } else {
            EXPECT_EQ(ReadFile(Cli("got.txt")), "served\n");
        }
    }
    // Writes: into the receive folder only.
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.txt", "../srv/inside.txt"});
    EXPECT_NE(ClientOutput().find("Error code 2"), std::string::npos) << ClientOutput();
    EXPECT_EQ(ReadFile(Srv("inside.txt")), "served\n");
    // An absolute name is looked for below in/, where its folders do not exist.
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.txt", root + "/x.txt"});
    EXPECT_NE(ClientOutput().find("Error code 0: cannot open its folder: No such file or directory"), std::string::npos)
        << ClientOutput();
    EXPECT_FALSE(fs::exists(root + "/x.txt"));
    // The missing file was reported with its path.
    EXPECT_TRUE(Eventually([&] { return Events().find("could not find file " + Srv("missing.txt")) != std::string::npos; }))
        << Events();
    EXPECT_NE(Log().find("DOWNLOAD"), std::string::npos);
}

// Whoever may write the receive folder may plant links in it; no upload or
// download follows one out of its folder, and the log says why.
TEST_F(ClientsTest, PlantedLinksLeadingOutOfTheFoldersAreRefused) {
    fs::create_directories(root + "/outside");
    WriteFile(root + "/outside/secret", "not to be served\n");
    fs::create_directory_symlink(root + "/outside", In("etc"));
    fs::create_directory_symlink("../outside", Srv("leak"));
    fs::create_directory_symlink(".", Srv("here"));  // a link that stays inside is followed
    WriteFile(Srv("inside.txt"), "served\n");
    WriteFile(Cli("x"), "planted\n");
    StartService();
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "x", "etc/x"});
    EXPECT_NE(ClientOutput().find("Error code 2"), std::string::npos) << ClientOutput();
    EXPECT_FALSE(fs::exists(root + "/outside/x"));
    Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "get", "leak/secret", "got"});
    EXPECT_NE(ClientOutput().find("Error code 2"), std::string::npos) << ClientOutput();
    EXPECT_NE(ReadFile(Cli("got")), "not to be served\n");
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "get", "here/inside.txt", "in.txt"}), 0);
    EXPECT_EQ(ReadFile(Cli("in.txt")), "served\n");
    EXPECT_TRUE(Eventually([&] {
        return Log().find("REFUSED " + In("etc/x") + " because cannot open its folder: a symbolic link leads out") !=
               std::string::npos;
    })) << Log();
}

// A flood of read requests from one address, each from a port of its own as a
// forged sender would send them, for a file that exists: each would hold the
// file open until its time-out. With room for 256 descriptors, a client at
// another address is still served, and the refusals are reported once.
TEST_F(ClientsTest, FloodOfReadRequestsLeavesAnotherClientServed) {
    const std::string content = Pattern(100000, 9);
    WriteFile(Srv("boot.img"), content);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    StartService();  // inherits the limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<uint8_t> rrq = {0, 1};
    for (const char* s : {"boot.img", "octet"}) rrq.insert(rrq.end(), s, s + std::strlen(s) + 1);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    for (uint16_t p = 30000; p < 30400; ++p) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
        from.sin_port = htons(p);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        close(fd);
    }
    EXPECT_TRUE(Eventually([&] { return Events().find("refused new transfers") != std::string::npos; }));
    // The flood's transfers are still live (time-out 10 s) when this one runs.
    EXPECT_EQ(Client({"curl", "-sS", "-o", Cli("boot.img"), Url("boot.img")}), 0) << ClientOutput();
    EXPECT_TRUE(ReadFile(Cli("boot.img")) == content);
    std::string events = Events();
    size_t first = events.find("refused new transfers");
    ASSERT_NE(first, std::string::npos) << events;
    EXPECT_EQ(events.find("refused new transfers", first + 1), std::string::npos) << "one report per burst\n" << events;
    EXPECT_NE(events.find("the first from 127.0.0.2"), std::string::npos) << events;
}

// 1,024 read requests from many senders that never answer, asking for the
// longest time-out, fill every place; more keep coming. A real client is
// still served within seconds: a transfer whose client never answered gives
// way to a new request, and holds its place only for the default time-out.
TEST_F(ClientsTest, ClientServedWhileAThousandNeverAnsweredRequestsAreLive) {
    const std::string content = Pattern(100000, 10);
    WriteFile(Srv("boot.img"), content);
    SetDword("iLogFileSize", 8192);  // room for every line
    StartService();
    std::vector<uint32_t> sources;
    for (uint32_t i = 1; i <= 8; ++i) sources.push_back(0x7F000100 + i);  // 127.0.1.1 to 127.0.1.8
    NeverAnswered flood(port, "boot.img", sources, 1024, 5ms);
    ASSERT_TRUE(Eventually([&] { return CountOf(Log(), " START ") >= 1024; }, 20s)) << CountOf(Log(), " START ");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Client({"curl", "-sS", "--max-time", "20", "-o", Cli("boot.img"), Url("boot.img")}), 0)
        << ClientOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    flood.Stop();
    EXPECT_TRUE(ReadFile(Cli("boot.img")) == content);
    EXPECT_TRUE(Eventually([&] { return Log().find(" 127.0.0.1 DONE ") != std::string::npos; }));
}

// An upload that replaces a file (overwrite on) and never completes, whether
// its client gives up or falls silent, leaves the old file byte for byte and
// no temporary file; the old file stays whole while the upload runs too.
TEST_F(ClientsTest, UnfinishedUploadLeavesTheFileItWouldReplace) {
    SetDword("fOverwriteIfExit", 1);
    SetDword("wTimeout", 1);  // the silent client times out in a second
    const std::string image = Pattern(kFloppy, 11);
    WriteFile(In("boot.img"), image);
    StartService();
    int fd = -1;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    // Sends d and waits for the ACK of `block`. With a one-second timeout a
    // busy machine may let the server resend its previous ACK before the
    // next packet goes out: a repeat of another block's ACK is passed over.
    auto exchange = [&](const std::vector<uint8_t>& d, uint8_t op, uint16_t block) {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        std::vector<uint8_t> buf(100);
        for (int replies = 0; replies < 50; ++replies) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return false;
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n == 4 && buf[1] == op && (buf[2] << 8 | buf[3]) == block) return true;
            if (n != 4 || buf[1] != 4) return false;
        }
        return false;
    };
    std::vector<uint8_t> wrq = {0, 2};
    for (const char* t : {"boot.img", "octet"}) wrq.insert(wrq.end(), t, t + std::strlen(t) + 1);
    std::vector<uint8_t> data = {0, 3, 0, 1};
    data.resize(4 + 512, 'n');
    struct Round {
        const char* label;
        bool clientError;  // else silence
        const char* end;
    };
    for (const Round& r : {Round{"client error", true, " ABORT "}, Round{"silence", false, " TIMEOUT "}}) {
        SCOPED_TRACE(r.label);
        // A socket of its own for each round: the last round's late resends
        // stay behind with the old one.
        if (fd >= 0) close(fd);
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_TRUE(exchange(wrq, 4, 0));
        EXPECT_TRUE(ReadFile(In("boot.img")) == image) << "emptied when the upload opened";
        ASSERT_TRUE(exchange(data, 4, 1));
        EXPECT_TRUE(ReadFile(In("boot.img")) == image) << "changed by the first block";
        if (r.clientError) {
            std::vector<uint8_t> error = {0, 5, 0, 0, 0};
            sendto(fd, error.data(), error.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        }
        EXPECT_TRUE(Eventually([&] { return CountOf(Log(), r.end) == 1; })) << Log();
        EXPECT_TRUE(Eventually([&] { return std::distance(fs::directory_iterator(root + "/in"), {}) == 1; }))
            << "the temporary file is removed";
        EXPECT_TRUE(ReadFile(In("boot.img")) == image);
    }
    close(fd);
}

// A netascii upload whose CR LF and CR NUL pairs fall across block
// boundaries is stored exactly as the client's file.
TEST_F(ClientsTest, NetasciiUploadWithPairsSplitAcrossBlocksIsStoredExactly) {
    // tftp-hpa sends LF as CR LF and CR as CR NUL: the text is laid out so
    // that a pair begins on the last byte of every block.
    std::string text;
    size_t wire = 0;
    for (int boundary = 0; text.size() < 5000; ++wire) {
        if (wire % 512 == 511) {
            text += boundary++ % 2 ? '\r' : '\n';
            ++wire;  // the pair's second byte
        } else {
            text += static_cast<char>('a' + text.size() % 26);
        }
    }
    text.resize(5000);
    WriteFile(Cli("text.txt"), text);
    StartService();
    EXPECT_EQ(Client({"tftp", "-m", "netascii", "127.0.0.1", Port(), "-c", "put", "text.txt"}), 0) << ClientOutput();
    EXPECT_EQ(ReadFile(In("text.txt")).size(), 5000u);
    EXPECT_TRUE(ReadFile(In("text.txt")) == text);
}

TEST_F(ClientsTest, TwoHundredConcurrentDownloadsAllComplete) {
    const std::string content = Pattern(kFloppy, 8);
    WriteFile(Srv("floppy.img"), content);
    StartService();
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < 200; ++i) {
        std::string out = Cli("f" + std::to_string(i));
        clients.push_back(std::make_unique<Child>(
            std::vector<std::string>{"curl", "-sS", "--tftp-blksize", "1468", "-o", out, Url("floppy.img")},
            root + "/cli", out + ".log"));
    }
    int failed = 0;
    for (auto& c : clients) failed += c->Wait(180s) != 0;
    EXPECT_EQ(failed, 0);
    int wrong = 0;
    for (int i = 0; i < 200; ++i) wrong += ReadFile(Cli("f" + std::to_string(i))) != content;
    EXPECT_EQ(wrong, 0);
    // Every transfer was logged as it ended.
    EXPECT_TRUE(Eventually([&] {
        std::string log = Log();
        size_t done = 0;
        for (size_t p = log.find(" DONE "); p != std::string::npos; p = log.find(" DONE ", p + 1)) ++done;
        return done == 200;
    }));
}

// One datagram in twenty lost each way: the server's retransmissions and the
// clients' carry every download through.
TEST_F(ClientsTest, DownloadsCompleteThroughFivePercentLoss) {
    SetDword("wTimeout", 3);       // 30 ticks ...
    SetDword("wMaxTransmits", 6);  // ... resent every 0.5 s
    const std::string big = Pattern(300000, 9), small = Pattern(60000, 10);
    WriteFile(Srv("big.bin"), big);
    WriteFile(Srv("small.bin"), small);
    StartService();
    LossyRelay relay(port, 0.05, 12345);
    std::string via = std::to_string(relay.Port());
    EXPECT_EQ(Client({"curl", "-sS", "--tftp-blksize", "1468", "-o", Cli("big1"),
                      "tftp://127.0.0.1:" + via + "/big.bin"}),
              0)
        << ClientOutput();
    EXPECT_TRUE(ReadFile(Cli("big1")) == big);
    EXPECT_EQ(Client({"curl", "-sS", "--tftp-blksize", "8192", "-o", Cli("big2"),
                      "tftp://127.0.0.1:" + via + "/big.bin"}),
              0)
        << ClientOutput();
    EXPECT_TRUE(ReadFile(Cli("big2")) == big);
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", via, "-c", "get", "small.bin", "small1"}), 0);
    EXPECT_TRUE(ReadFile(Cli("small1")) == small) << ClientOutput();
    EXPECT_EQ(Client({"atftp", "-g", "-r", "small.bin", "-l", Cli("small2"), "127.0.0.1", via}), 0);
    EXPECT_TRUE(ReadFile(Cli("small2")) == small) << ClientOutput();
    EXPECT_GT(relay.Dropped(), 10u);  // the loss really happened
}

// Datagrams lost inside the namespace by the kernel (every UDP datagram on
// loopback passes the input hook once, so 5 % of each direction), while
// clients that asked for `timeout 1` download at once: each lost block or
// ACK is made good after a second, and no transfer gives up.
TEST_F(ClientsTest, TimeoutOneDownloadsCompleteThroughFivePercentLossEachWay) {
    const std::string content = Pattern(2 << 20, 21);
    WriteFile(Srv("boot.img"), content);
    StartService();
    ASSERT_EQ(RunProcess({"nft", "add", "table", "inet", "loss"}), 0) << "nftables is needed";
    ASSERT_EQ(RunProcess({"nft", "add", "chain", "inet", "loss", "in", "{ type filter hook input priority 0; }"}), 0);
    // Every datagram may be lost except two ACKs no server can make good:
    // ACK 0, since atftp aborts on the repeated OACK that answers its loss
    // ("unexpected OACK"); and the ACK of the last block (2 MiB in 8192-byte
    // blocks: 256 full ones and an empty 257th), since the client has gone
    // once it sent it, so the server cannot tell whether the end arrived and
    // ends that transfer by timing out.
    ASSERT_EQ(RunProcess({"nft", "add", "rule", "inet", "loss", "in", "udp", "dport", "!=", "0", "@th,64,32",
                          "!=", "{ 0x00040000, 0x00040101 }", "numgen", "random", "mod", "100", "<", "5", "counter",
                          "drop"}),
              0);
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < kClients; ++i) {
        const std::string n = std::to_string(i);
        // --tftp-timeout: the client's own wait before it repeats its ACK.
        clients.push_back(std::make_unique<Child>(
            std::vector<std::string>{"atftp", "--trace", "--option", "timeout 1", "--option", "blksize 8192",
                                     "--tftp-timeout", "1", "-g", "-r", "boot.img", "-l", Cli("boot" + n), "127.0.0.1",
                                     Port()},
            root + "/cli", Cli("out" + n + ".txt")));
    }
    for (int i = 0; i < kClients; ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE("client " + n);
        EXPECT_EQ(clients[i]->Wait(240s), 0) << ReadFile(Cli("out" + n + ".txt")).substr(0, 2000);
        EXPECT_TRUE(ReadFile(Cli("boot" + n)) == content);
        // The option was asked for and acknowledged.
        EXPECT_NE(ReadFile(Cli("out" + n + ".txt")).find("received OACK <timeout: 1, blksize: 8192, \b\b>"),
                  std::string::npos);
    }
    const int listed = RunProcess({"nft", "list", "table", "inet", "loss"}, "", Cli("nft.txt"));
    RunProcess({"nft", "delete", "table", "inet", "loss"});
    EXPECT_EQ(listed, 0);
    // The loss really happened: the rule's counter, "packets N bytes M".
    const std::string rules = ReadFile(Cli("nft.txt"));
    const size_t at = rules.find("packets ");
    ASSERT_NE(at, std::string::npos) << rules;
    EXPECT_GT(std::stoul(rules.substr(at + 8)), 20u) << rules;
    EXPECT_TRUE(Eventually([&] { return CountOf(Log(), " DONE ") == kClients; })) << Log();
    EXPECT_EQ(CountOf(Log(), " TIMEOUT "), 0u) << Log();
}

// Every DATA block the service sends, as the loopback device took it in:
// its number and when (a packet socket in the test's namespace sees each
// datagram before the input hook can drop it).
class DataCapture {
public:
    explicit DataCapture(uint16_t serverPort) : port_(serverPort) {
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_IP);
        a.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (ok_) thread_ = std::thread([this] { Loop(); });
    }
    ~DataCapture() { Stop(); }
    bool Ok() const { return ok_; }
    struct Sent {
        std::chrono::steady_clock::time_point at;
        uint16_t block;
    };
    // Every datagram from the server's port in the order sent; `block` is
    // 0xFFFF for anything but DATA.
    std::vector<Sent> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return sent_;
    }

private:
    void Loop() {
        std::vector<uint8_t> buf(70000);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            const auto at = std::chrono::steady_clock::now();
            // Each datagram as loopback takes it in (before the input hook);
            // a kernel that shows it leaving too would show it twice.
            if (n < 28 || from.sll_pkttype == PACKET_OUTGOING || buf[9] != IPPROTO_UDP) continue;
            const size_t udp = static_cast<size_t>(buf[0] & 0x0F) * 4;
            if (static_cast<size_t>(n) < udp + 12 || (buf[udp] << 8 | buf[udp + 1]) != port_) continue;
            const uint8_t* tftp = buf.data() + udp + 8;
            sent_.push_back({at, tftp[1] == 3 ? static_cast<uint16_t>(tftp[2] << 8 | tftp[3]) : uint16_t{0xFFFF}});
        }
    }
    uint16_t port_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::vector<Sent> sent_;
    std::thread thread_;
};

// The pace the package ships (wMaxTransmits 10 with wTimeout 10), with every
// 50th datagram to the client lost (nftables in the test's namespace): a
// client without the timeout option (atftp asking only for blksize, whose own
// wait is 5 s) gets each lost block again about a second after it was due,
// not after 3.3 s as with the built-in 3, and the download arrives whole.
// The gaps come from a capture and are checked with a bound that a busy
// machine keeps; the figures are printed.
TEST_F(ClientsTest, ShippedPaceResendsEachLostBlockAfterASecond) {
    SetDword("wMaxTransmits", 10);
    SetDword("wTimeout", 10);
    const std::string content = Pattern(1 << 20, 31);
    WriteFile(Srv("pxe.img"), content);
    StartService();
    DataCapture capture(port);
    ASSERT_TRUE(capture.Ok()) << std::strerror(errno);
    ASSERT_EQ(RunProcess({"nft", "add", "table", "inet", "pace"}), 0) << "nftables is needed";
    ASSERT_EQ(RunProcess({"nft", "add", "chain", "inet", "pace", "in", "{ type filter hook input priority 0; }"}), 0);
    ASSERT_EQ(RunProcess({"nft", "add", "rule", "inet", "pace", "in", "udp", "sport", Port(), "numgen", "inc", "mod",
                          "50", "==", "49", "counter", "drop"}),
              0);
    const int rc = Client({"atftp", "--option", "blksize 1468", "-g", "-r", "pxe.img", "-l", Cli("pxe.img"),
                           "127.0.0.1", Port()});
    const std::vector<DataCapture::Sent> sent = capture.Stop();
    RunProcess({"nft", "delete", "table", "inet", "pace"});
    EXPECT_EQ(rc, 0) << ClientOutput();
    EXPECT_TRUE(ReadFile(Cli("pxe.img")) == content);
    // The datagrams the rule dropped are the 50th, 100th, ... the server
    // sent; each lost DATA block's next send is its resend.
    std::vector<double> gaps;
    for (size_t i = 49; i < sent.size(); i += 50) {
        if (sent[i].block == 0xFFFF) continue;
        for (size_t j = i + 1; j < sent.size(); ++j) {
            if (sent[j].block != sent[i].block) continue;
            gaps.push_back(std::chrono::duration<double>(sent[j].at - sent[i].at).count());
            break;
        }
    }
    ASSERT_GE(gaps.size(), 10u) << "715 blocks of 1468 bytes, a loss every 50 datagrams; " << sent.size()
                                << " captured";
    std::sort(gaps.begin(), gaps.end());
    std::printf("lost blocks resent after (s):");
    for (double g : gaps) std::printf(" %.2f", g);
    std::printf("\n");
    // One resend interval is 1 s, counted from the lost block's sending.
    // 2.5 s leaves room for a busy machine and is still well below the
    // built-in 3.3 s.
    EXPECT_LT(gaps.back(), 2.5);
    EXPECT_GT(gaps.front(), 0.0);
}

// The standard port inside the namespace: clients need no port at all.
TEST_F(ClientsTest, ServesOnPort69) {
    port = 69;
    SetDword("wPort", 69);
    WriteFile(Srv("boot.img"), Pattern(40000, 11));
    StartService();
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", "-c", "get", "boot.img"}), 0);
    EXPECT_TRUE(ReadFile(Cli("boot.img")) == ReadFile(Srv("boot.img")));
    EXPECT_EQ(Client({"curl", "-sS", "-o", Cli("c.img"), "tftp://127.0.0.1/boot.img"}), 0);
    EXPECT_TRUE(ReadFile(Cli("c.img")) == ReadFile(Srv("boot.img")));
    EXPECT_EQ(Client({"atftp", "-g", "-r", "boot.img", "-l", Cli("a.img"), "127.0.0.1"}), 0);
    EXPECT_TRUE(ReadFile(Cli("a.img")) == ReadFile(Srv("boot.img")));
}

// A host with three addresses of which bIPAddresses lists two: one socket
// each on those two, nothing on the third (nor on loopback).
TEST_F(ClientsTest, ListensOnlyOnTheStoredAddressesThatAreLocal) {
    for (const auto& cmd : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "tv0", "type", "veth", "peer", "name", "tv1"},
             {"ip", "addr", "add", "10.77.0.1/24", "dev", "tv0"},
             {"ip", "addr", "add", "10.77.0.2/24", "dev", "tv0"},
             {"ip", "addr", "add", "10.77.0.3/24", "dev", "tv0"},
             {"ip", "link", "set", "tv0", "up"},
             {"ip", "link", "set", "tv1", "up"}}) {
        ASSERT_EQ(RunProcess(cmd), 0);
    }
    // Count 3 with one address that is not local: 10.77.0.3, 10.99.0.9, 10.77.0.1.
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kKey, k), 0);
    ASSERT_EQ(k.SetBinary("bIPAddresses", {3, 0, 0, 0, 3, 0, 77, 10, 9, 0, 99, 10, 1, 0, 77, 10}), 0);
    WriteFile(Srv("f.bin"), Pattern(20000, 12));
    StartService();
    for (const std::string address : {"10.77.0.1", "10.77.0.3"}) {
        SCOPED_TRACE(address);
        fs::remove(Cli("f.bin"));
        EXPECT_EQ(Client({"tftp", "-m", "octet", address, Port(), "-c", "get", "f.bin"}), 0);
        EXPECT_TRUE(ReadFile(Cli("f.bin")) == ReadFile(Srv("f.bin"))) << ClientOutput();
    }
    for (const std::string address : {"10.77.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(address);
        EXPECT_NE(Client({"curl", "-sS", "--max-time", "2", "-o", Cli("none"),
                          "tftp://" + address + ":" + Port() + "/f.bin"}),
                  0);
        EXPECT_FALSE(fs::exists(Cli("none")) && fs::file_size(Cli("none")) > 0);
    }
    // A value whose count does not match its length is ignored: all addresses.
    StopService();
    ASSERT_EQ(k.SetBinary("bIPAddresses", {3, 0, 0, 0, 3, 0, 77, 10, 1, 0, 77, 10}), 0);
    StartService();
    EXPECT_EQ(Client({"curl", "-sS", "--max-time", "10", "-o", Cli("any"), "tftp://10.77.0.2:" + Port() + "/f.bin"}), 0);
    EXPECT_TRUE(ReadFile(Cli("any")) == ReadFile(Srv("f.bin")));

    // A request sent to the subnet's broadcast address is answered from the
    // interface's own address (a broadcast address cannot be a source).
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    inet_pton(AF_INET, "10.77.0.255", &a.sin_addr);
    a.sin_port = htons(port);
    const char rrq[] = "\0\1f.bin\0octet";
    sendto(fd, rrq, sizeof rrq, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    uint8_t reply[600];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &len);
    EXPECT_EQ(n, 4 + 512);
    EXPECT_EQ(reply[1], 3);  // DATA 1
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof text), "10.77.0.1");
    const uint8_t error[] = {0, 5, 0, 0, 0};  // ends the transfer, so the stop need not wait for it
    sendto(fd, error, sizeof error, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    close(fd);
}

}  // namespace

namespace {

// A tmpfs of the test's own on `folder`, with the mount options given, in a
// mount namespace that the test process makes for itself (the service that
// the test starts afterwards sees it there).
void MountTmpfs(const std::string& folder, const std::string& options) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("tftp-reserve", folder.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
}

// Uploads keep a reserve free on the receive folder's file system (5 % of
// it): on a 4 MiB tmpfs of the test's own (in a mount namespace of its own),
// puts under new names stop with ERROR 3 and the reserve stays free, the
// upload that would cross it leaves no partial file, and a client whose
// tsize says the file would cross it is refused at its request.
TEST_F(ClientsTest, UploadsKeepTheFileSystemsReserveFree) {
    const uint64_t size = 4u << 20;
    MountTmpfs(In(""), "size=" + std::to_string(size));
    const uint64_t reserve = size / 20;
    auto available = [&] {
        struct statvfs s{};
        EXPECT_EQ(statvfs(In("").c_str(), &s), 0);
        return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    };
    const std::string content = Pattern(800000, 23);
    WriteFile(Cli("up.bin"), content);
    StartService();

    // tftp-hpa sends no tsize: the put that would cross the reserve stops
    // while it runs.
    int stored = 0;
    bool refused = false;
    for (int i = 0; i < 8 && !refused; ++i) {
        const std::string name = "up" + std::to_string(i) + ".bin";
        if (Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.bin", name}) == 0 &&
            ClientOutput().find("Error") == std::string::npos) {
            EXPECT_TRUE(ReadFile(In(name)) == content) << name;
            ++stored;
        } else {
            refused = true;
            EXPECT_NE(ClientOutput().find("Error code 3: Disk full or allocation exceeded"), std::string::npos)
                << ClientOutput();
            EXPECT_FALSE(fs::exists(In(name))) << "the partial file stayed";
        }
    }
    EXPECT_TRUE(refused) << "uploads never stopped";
    EXPECT_EQ(stored, 4) << "4 x 800000 bytes fit above a reserve of " << reserve << ", 5 would fit in the whole";
    // The failed upload's temporary file goes when its transfer ends.
    auto files = [&] { return static_cast<size_t>(std::distance(fs::directory_iterator(In("")), fs::directory_iterator())); };
    EXPECT_TRUE(Eventually([&] { return files() == static_cast<size_t>(stored); }, 30s)) << "the partial file stayed";
    EXPECT_GE(available(), reserve);
    EXPECT_TRUE(Eventually([&] { return Log().find(" FAILED " + In("up4.bin")) != std::string::npos; })) << Log();

    // curl sends the file's size as tsize: refused at the request, before
    // any data, even for a file that would fit in what is free.
    const uint64_t room = available() - reserve;
    WriteFile(Cli("big.bin"), Pattern(room + 1000, 24));
    Client({"curl", "-sS", "-v", "-T", Cli("big.bin"), Url("big.bin")});
    EXPECT_NE(ClientOutput().find("Disk full or allocation exceeded"), std::string::npos) << ClientOutput();
    EXPECT_FALSE(fs::exists(In("big.bin")));
    EXPECT_TRUE(Eventually([&] { return Log().find(" REFUSED " + In("big.bin") + " because the receive folder's") !=
                                        std::string::npos; }))
        << Log();
    // A small file still fits.
    WriteFile(Cli("small.bin"), Pattern(1000, 25));
    EXPECT_EQ(Client({"curl", "-sS", "-T", Cli("small.bin"), Url("small.bin")}), 0) << ClientOutput();
    EXPECT_TRUE(ReadFile(In("small.bin")) == ReadFile(Cli("small.bin")));
    StopService();
    umount2(In("").c_str(), MNT_DETACH);
}

// An ext4 file system of `size` bytes in an image in `image`, mounted on
// `folder` the same way.
void MountExt4(const std::string& image, const std::string& folder, uint64_t size) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(RunProcess({"truncate", "-s", std::to_string(size), image}), 0);
    ASSERT_EQ(RunProcess({"mkfs.ext4", "-q", "-F", image}), 0);
    // The loop device goes with the unmount (autoclear).
    ASSERT_EQ(RunProcess({"mount", "-o", "loop", image, folder}), 0);
}

// Uploads that run together share the room above the reserve: four puts at
// once on a small file system, which do not all fit above its reserve (on a
// 64 MiB ext4, 2,869,094 bytes; on a 16 MiB tmpfs, 838,860). Those stored
// are whole, the others end with ERROR 3 and leave no file, and the reserve
// stays free; the same when each client says its size (tsize) at the
// request.
TEST_F(ClientsTest, UploadsAtOnceShareOneReserve) {
    auto available = [&] {
        struct statvfs s{};
        EXPECT_EQ(statvfs(In("").c_str(), &s), 0);
        return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    };
    auto reserve = [&] {
        struct statvfs s{};
        EXPECT_EQ(statvfs(In("").c_str(), &s), 0);
        return static_cast<uint64_t>(s.f_blocks) * s.f_frsize / 20;
    };
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(In(""))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Client {
        const char* name;
        std::vector<std::string> (*argv)(const std::string& file, const std::string& name, const std::string& url,
                                         const std::string& udp);
    };
    // tftp-hpa says no size; curl sends the file's size as tsize.
    const Client clients[] = {
        {"tftp-hpa",
         [](const std::string& file, const std::string& name, const std::string&, const std::string& udp) {
             return std::vector<std::string>{"tftp", "-m", "octet", "127.0.0.1", udp, "-c", "put", file, name};
         }},
        {"curl",
         [](const std::string& file, const std::string&, const std::string& url, const std::string&) {
             return std::vector<std::string>{"curl", "-sS", "-v", "-T", file, url};
         }},
    };
    struct FileSystem {
        const char* type;
        size_t fileSize;
    };
    int round = 0;
    for (const FileSystem& fileSystem : {FileSystem{"ext4", 13000000}, FileSystem{"tmpfs", 4000000}}) {
        SCOPED_TRACE(fileSystem.type);
        if (std::string(fileSystem.type) == "ext4") MountExt4(root + "/ext4.img", In(""), 64u << 20);
        else MountTmpfs(In(""), "size=16m");
        for (const auto& name : entries()) fs::remove_all(In(name));  // ext4's lost+found
        const uint64_t kept = reserve();
        StartService();
        for (const Client& client : clients) {
            SCOPED_TRACE(client.name);
            ++round;
            std::vector<std::string> contents;
            std::vector<std::unique_ptr<Child>> running;
            for (int i = 0; i < 4; ++i) {
                contents.push_back(Pattern(fileSystem.fileSize, 30 + 4 * round + i));
                const std::string name = "up" + std::to_string(i) + ".bin";
                WriteFile(Cli(name), contents.back());
                running.push_back(std::make_unique<Child>(client.argv(name, name, Url(name), Port()), root + "/cli",
                                                          Cli("out" + std::to_string(i) + ".txt")));
            }
            for (auto& c : running) c->Wait(120s);
            int stored = 0;
            for (int i = 0; i < 4; ++i) {
                const std::string name = "up" + std::to_string(i) + ".bin";
                const std::string out = ReadFile(Cli("out" + std::to_string(i) + ".txt"));
                if (fs::exists(In(name))) {
                    EXPECT_TRUE(ReadFile(In(name)) == contents[i]) << name << " stored, but not whole";
                    ++stored;
                } else {
                    EXPECT_NE(out.find("Disk full or allocation exceeded"), std::string::npos) << name << ": " << out;
                }
            }
            EXPECT_LT(stored, 4) << "four such files do not fit above a reserve of " << kept;
            EXPECT_GE(stored, 2) << "two of them fit whatever the order";
            // The refused uploads' temporary files go when their transfers end.
            EXPECT_TRUE(Eventually([&] { return entries().size() == static_cast<size_t>(stored); }, 30s))
                << "a partial file stayed: " << entries().back();
            EXPECT_GE(available(), kept);
            for (const auto& name : entries()) fs::remove(In(name));
        }
        EXPECT_NE(Log().find(" because the receive folder's file system keeps " + std::to_string(kept) +
                             " bytes free in reserve, and the next block of 512 bytes would cross it"),
                  std::string::npos)
            << Log();
        EXPECT_NE(Log().find(" because the receive folder's file system keeps " + std::to_string(kept) +
                             " bytes free in reserve, and the file's " + std::to_string(fileSystem.fileSize) +
                             " bytes would cross it"),
                  std::string::npos)
            << Log();
        StopService();
        umount2(In("").c_str(), MNT_DETACH);
    }
}

// Empty files under new names use inodes and no bytes: puts stop with
// ERROR 3 while 5 % of the file system's inodes are still free, ten at a time
// as well as one by one, and root can still make a file there. A file system
// that counts no inodes keeps no inode reserve.
TEST_F(ClientsTest, EmptyUploadsStopAtTheInodeReserve) {
    MountTmpfs(In(""), "size=4m,nr_inodes=200");
    auto inodes = [&] {
        struct statvfs s{};
        EXPECT_EQ(statvfs(In("").c_str(), &s), 0);
        return std::make_pair(static_cast<uint64_t>(s.f_favail), static_cast<uint64_t>(s.f_files));
    };
    const uint64_t reserve = inodes().second / 20;
    ASSERT_GT(reserve, 0u);
    WriteFile(Cli("empty"), "");
    StartService();
    auto put = [&](const std::string& name, const std::string& out) {
        return std::make_unique<Child>(
            std::vector<std::string>{"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "empty", name},
            root + "/cli", out);
    };
    // Ten at once while far from the reserve, one by one near it.
    int next = 0;
    bool refused = false;
    while (!refused && next < 400) {
        const int batch = inodes().first > reserve + 20 ? 10 : 1;
        std::vector<std::unique_ptr<Child>> running;
        for (int i = 0; i < batch; ++i, ++next)
            running.push_back(put("e" + std::to_string(next), Cli("out" + std::to_string(i) + ".txt")));
        for (int i = 0; i < batch; ++i) {
            running[i]->Wait(60s);
            const std::string out = ReadFile(Cli("out" + std::to_string(i) + ".txt"));
            if (out.find("Error") == std::string::npos) continue;
            refused = true;
            EXPECT_NE(out.find("Error code 3: Disk full or allocation exceeded: the receive folder's file system "
                               "keeps " +
                               std::to_string(reserve) + " of its inodes free in reserve"),
                      std::string::npos)
                << out;
        }
    }
    EXPECT_TRUE(refused) << next << " empty files stored";
    EXPECT_GE(inodes().first, reserve);
    EXPECT_TRUE(Eventually([&] { return inodes().first >= reserve; }));
    // The inodes kept free are there for root.
    const int fd = open(In("root-made").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) close(fd);
    StopService();
    umount2(In("").c_str(), MNT_DETACH);

    // nr_inodes=0: the tmpfs counts no inodes (f_files 0), and an empty
    // upload is stored.
    ASSERT_EQ(mount("tftp-reserve", In("").c_str(), "tmpfs", 0, "size=4m,nr_inodes=0"), 0) << std::strerror(errno);
    ASSERT_EQ(inodes().second, 0u);
    StartService();
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "empty", "counted-not"}), 0);
    EXPECT_EQ(ClientOutput().find("Error"), std::string::npos) << ClientOutput();
    EXPECT_TRUE(fs::exists(In("counted-not")));
    StopService();
    umount2(In("").c_str(), MNT_DETACH);
}

}  // namespace
