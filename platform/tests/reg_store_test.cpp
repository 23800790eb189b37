// The settings store over real files in a folder of the test's own.
#include "platform/paths.h"
#include "platform/reg.h"

#include <gtest/gtest.h>

#include "ovtest/acl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace reg;

namespace {

const char kBootp[] = "Software\\Varnel\\Ovalgate\\BOOTP";

class RegStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovreg-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("OVALGATE_ROOT", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/userrun").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Put(const std::string& file, const std::string& text) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    std::string dir_;
};

}  // namespace

TEST_F(RegStore, ValuesRoundTripThroughTheMachineFile) {
    Key k;
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
    EXPECT_EQ(HivePath(HKEY_LOCAL_MACHINE), paths::AdminDir() + "/machine.reg");
    EXPECT_EQ(k.SetString("Broadcast", "Yes"), ERROR_SUCCESS);
    EXPECT_EQ(k.SetDword("Log size", 10), ERROR_SUCCESS);
    EXPECT_EQ(k.SetBinary("Adapter0", {192, 168, 0, 1}), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(HivePath(HKEY_LOCAL_MACHINE)),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Varnel]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\BOOTP]\n"
              "\"Broadcast\"=\"Yes\"\n"
              "\"Log size\"=dword:0000000a\n"
              "\"Adapter0\"=hex:c0,a8,00,01\n\n");

    // Sizes as the registry gives them: strings count their NUL; a buffer too
    // small gets ERROR_MORE_DATA and the size needed; no buffer asks the size.
    uint32_t type = 0, size = 0;
    char buf[8];
    EXPECT_EQ(k.QueryValue("Broadcast", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    size = 3;
    EXPECT_EQ(k.QueryValue("Broadcast", &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    size = sizeof buf;
    EXPECT_EQ(k.QueryValue("Broadcast", &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(buf, size), std::string("Yes", 4));
    EXPECT_EQ(k.QueryValue("Missing", &type, buf, &size), ERROR_FILE_NOT_FOUND);

    uint32_t dw = 0;
    EXPECT_EQ(k.GetDword("Log size", dw), ERROR_SUCCESS);
    EXPECT_EQ(dw, 10u);
    std::string s;
    EXPECT_EQ(k.GetString("Log size", s), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(k.GetDword("Broadcast", dw), ERROR_UNSUPPORTED_TYPE);

    // Enumeration in stored order, then the end.
    std::vector<std::string> names;
    std::string name;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; k.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Broadcast", "Log size", "Adapter0"}));
    EXPECT_EQ(k.EnumValue(3, name, &type, &data), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(k.DeleteValue("Adapter0"), ERROR_SUCCESS);
    EXPECT_EQ(k.DeleteValue("Adapter0"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k.GetBinary("Adapter0", data), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegStore, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    Key k, k2;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", k), ERROR_SUCCESS);
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\varnel\\Ovalgate\\BOOTP", k2), ERROR_SUCCESS);
    EXPECT_EQ(k.SetDword("wPort", 69), ERROR_SUCCESS);
    EXPECT_EQ(k.SetDword("WPORT", 70), ERROR_SUCCESS);  // the same value
    ASSERT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "software\\VARNEL\\ovalgate\\tftp\\", k2), ERROR_SUCCESS);
    uint32_t port = 0;
    EXPECT_EQ(k2.GetDword("wport", port), ERROR_SUCCESS);
    EXPECT_EQ(port, 70u);
    std::string name;
    EXPECT_EQ(k2.EnumValue(0, name, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, "wPort");

    Key ov;
    ASSERT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "software\\varnel\\ovalgate", ov), ERROR_SUCCESS);
    std::vector<std::string> subs;
    for (uint32_t i = 0; ov.EnumKey(i, name) == ERROR_SUCCESS; ++i) subs.push_back(name);
    EXPECT_EQ(subs, (std::vector<std::string>{"TFTP", "BOOTP"}));
    std::string text;
    ASSERT_EQ(ExportKey(HKEY_LOCAL_MACHINE, "software\\varnel", text), ERROR_SUCCESS);
    EXPECT_EQ(text.rfind("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel]\n", 0), 0u) << text;
    // A value name is one thing and the bytes another: the Yes/No rule of the
    // callers stays case-sensitive because the data comes back unchanged.
    EXPECT_EQ(k.SetString("Logging", "yes"), ERROR_SUCCESS);
    std::string v;
    EXPECT_EQ(k2.GetString("LOGGING", v), ERROR_SUCCESS);
    EXPECT_EQ(v, "yes");
}

TEST_F(RegStore, StringsEndAtTheirFirstNulOrTheirData) {
    Key k;
    ASSERT_EQ(Key::Create(HKEY_CURRENT_USER, "Software\\Varnel\\Ovalgate\\Tabwright", k), ERROR_SUCCESS);
    struct Case {
        std::string stored;
        std::string read;
    } cases[] = {
        {std::string("Yes", 4), "Yes"},           // with its NUL
        {"Yes", "Yes"},                           // stored without one
        {std::string("Ye\0s\0", 5), "Ye"},        // cut at the first
        {"", ""},                                 // no bytes at all
    };
    for (const auto& c : cases) {
        ASSERT_EQ(k.SetValue("v", REG_SZ, c.stored.data(), static_cast<uint32_t>(c.stored.size())), ERROR_SUCCESS);
        std::string out = "unchanged";
        EXPECT_EQ(k.GetString("v", out), ERROR_SUCCESS);
        EXPECT_EQ(out, c.read);
        std::vector<uint8_t> raw;
        EXPECT_EQ(k.GetBinary("v", raw), ERROR_SUCCESS);  // the bytes survive the file
        EXPECT_EQ(std::string(raw.begin(), raw.end()), c.stored);
    }
    EXPECT_TRUE(fs::exists(dir_ + "/home/ovalgate/user.reg"));
    EXPECT_FALSE(fs::exists(HivePath(HKEY_LOCAL_MACHINE)));
}

TEST_F(RegStore, DeleteKeyTakesItsSubtreeAndKeepsItsParent) {
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\A\\B\\C", k), ERROR_SUCCESS);
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\A2", k), ERROR_SUCCESS);
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, "software\\a\\b"), ERROR_SUCCESS);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "Software\\A\\B\\C", k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "Software\\A", k), ERROR_SUCCESS);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "Software\\A2", k), ERROR_SUCCESS);
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, "Software\\A\\B"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_INVALID_PARAMETER);

    // A key that exists only because a hand-written file names a key below it.
    Put(HivePath(HKEY_LOCAL_MACHINE), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X\\Y\\Z]\n\"v\"=dword:1\n");
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "X\\Y", k), ERROR_SUCCESS);
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, "X\\Y\\Z"), ERROR_SUCCESS);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "X\\Y", k), ERROR_SUCCESS);

    // A key deleted under an open handle.
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Gone", k), ERROR_SUCCESS);
    ASSERT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, "Gone"), ERROR_SUCCESS);
    EXPECT_EQ(k.SetDword("v", 1), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Key().SetDword("v", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Bad\nName", k), ERROR_INVALID_PARAMETER);
}

TEST_F(RegStore, VolatileKeysLiveInTheRunFileAndVanishWithIt) {
    Key k;
    const char tftp[] = "SOFTWARE\\Varnel\\Ovalgate\\TFTP";
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, tftp, k, true), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("wPort", 69), ERROR_SUCCESS);
    EXPECT_EQ(HivePath(HKEY_LOCAL_MACHINE, true), paths::RunAdminDir() + "/volatile.reg");
    EXPECT_NE(Slurp(HivePath(HKEY_LOCAL_MACHINE, true)).find("\"wPort\"=dword:00000045"), std::string::npos);

    // A persistent key below the volatile parents outlives them.
    Key b;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, b), ERROR_SUCCESS);
    ASSERT_EQ(b.SetString("Logging", "No"), ERROR_SUCCESS);
    // An existing key keeps its kind when opened volatile again.
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, b, true), ERROR_SUCCESS);
    ASSERT_EQ(b.SetString("Logging", "Yes"), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(HivePath(HKEY_LOCAL_MACHINE, true)).find("BOOTP"), std::string::npos);
    // Its line spells the parents as the volatile file stores them.
    EXPECT_NE(Slurp(HivePath(HKEY_LOCAL_MACHINE)).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\BOOTP]\n"),
              std::string::npos);

    Key ov;
    ASSERT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate", ov), ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(ov.EnumKey(0, name), ERROR_SUCCESS);
    EXPECT_EQ(ov.EnumKey(1, name), ERROR_SUCCESS);
    EXPECT_EQ(ov.EnumKey(2, name), ERROR_NO_MORE_ITEMS);

    fs::remove(HivePath(HKEY_LOCAL_MACHINE, true));  // the reboot
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, tftp, k), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Key::Open(HKEY_LOCAL_MACHINE, kBootp, b), ERROR_SUCCESS);
    std::string v;
    EXPECT_EQ(b.GetString("Logging", v), ERROR_SUCCESS);
    EXPECT_EQ(v, "Yes");

    // Deleting a key removes it from both files.
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\TFTP", k, true), ERROR_SUCCESS);
    ASSERT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Varnel"), ERROR_SUCCESS);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "Software\\Varnel", k), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegStore, ACorruptFileIsRefusedAndNeverClobbered) {
    const std::string bad = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:1\n\"w\"=dword:zz\n";
    Put(HivePath(HKEY_LOCAL_MACHINE), bad);
    Key k;
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "A", k), ERROR_INVALID_DATA);
    EXPECT_EQ(LastError(), HivePath(HKEY_LOCAL_MACHINE) + ":5: bad dword (1 to 8 hex digits)");
    EXPECT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "B", k), ERROR_INVALID_DATA);
    // A broken volatile file stops writers of the machine file as well: the
    // two are one hive.
    Put(HivePath(HKEY_LOCAL_MACHINE), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n");
    Put(HivePath(HKEY_LOCAL_MACHINE, true), bad);
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, "A"), ERROR_INVALID_DATA);
    EXPECT_EQ(Slurp(HivePath(HKEY_LOCAL_MACHINE, true)), bad);
    EXPECT_EQ(Slurp(HivePath(HKEY_LOCAL_MACHINE)), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n");
    fs::remove(HivePath(HKEY_LOCAL_MACHINE, true));
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "A", k), ERROR_SUCCESS);
    EXPECT_EQ(LastError(), "");
}

TEST_F(RegStore, ARegeditExportDroppedInExportsIdentically) {
    const std::string sample =
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\PXE]\n"
        "@=\"\"\n"
        "\"Data file\"=\"C:\\\\Boot\\\\bootptab \\\"new\\\"\"\n"
        "\"Log size\"=dword:000001f4\n"
        "\"bIPAddresses\"=hex:02,00,00,00,01,00,00,7f,02,00,00,7f,03,00,00,7f,04,00,00,7f,\\\n"
        "  05,00,00,7f\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\PXE\\Sub]\n"
        "\"Empty\"=hex:\n\n";
    Put(HivePath(HKEY_LOCAL_MACHINE), sample);
    std::string text;
    ASSERT_EQ(ExportKey(HKEY_LOCAL_MACHINE, "software\\varnel\\ovalgate\\pxe", text), ERROR_SUCCESS);
    EXPECT_EQ(text, sample);
    // A change elsewhere rewrites the file without disturbing the rest.
    Key k;
    ASSERT_EQ(Key::Open(HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\PXE\\Sub", k), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("Empty", 0), ERROR_SUCCESS);
    ASSERT_EQ(k.SetBinary("Empty", {}), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(HivePath(HKEY_LOCAL_MACHINE)), sample);
}

TEST_F(RegStore, AWriterWithoutPermissionGetsAccessDenied) {
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("Logging", "Yes"), ERROR_SUCCESS);
    chmod(dir_.c_str(), 0755);
    // Root passes every permission check, so drop to "nobody" in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        Key mine;
        std::string v;
        if (Key::Open(HKEY_LOCAL_MACHINE, kBootp, mine) != ERROR_SUCCESS || mine.GetString("Logging", v) != 0 ||
            v != "Yes")
            _exit(101);  // reading needs no write access
        if (mine.SetString("Logging", "No") != ERROR_ACCESS_DENIED) _exit(102);
        if (Key::Create(HKEY_LOCAL_MACHINE, kBootp, mine) != ERROR_ACCESS_DENIED) _exit(103);
        if (Key::Create(HKEY_LOCAL_MACHINE, "Software\\New", mine, true) != ERROR_ACCESS_DENIED) _exit(104);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RegStore, TwoProcessesWritingAtOnceLoseNoValue) {
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\Load", k), ERROR_SUCCESS);
    constexpr int kEach = 400;  // each write is a whole rewrite with fsync
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            Key mine;
            if (Key::Open(HKEY_LOCAL_MACHINE, "Software\\Load", mine) != ERROR_SUCCESS) _exit(1);
            for (int i = 0; i < kEach; ++i)
                if (mine.SetDword("w" + std::to_string(w) + "-" + std::to_string(i), static_cast<uint32_t>(i)) !=
                    ERROR_SUCCESS)
                    _exit(2);
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One read of the file tells all: every value of both writers is there.
    text::Document doc;
    std::string error;
    ASSERT_TRUE(text::Parse(Slurp(HivePath(HKEY_LOCAL_MACHINE)), "HKEY_LOCAL_MACHINE", "machine.reg", doc, error))
        << error;
    ASSERT_EQ(doc.sections.size(), 2u);
    const auto& values = doc.sections[1].values;
    ASSERT_EQ(values.size(), 2u * kEach);
    std::set<std::string> names;
    for (const auto& v : values) names.insert(v.name);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(names.count("w" + std::to_string(w) + "-" + std::to_string(i)), 1u) << w << " " << i;
    uint32_t last = 0;
    EXPECT_EQ(k.GetDword("w1-" + std::to_string(kEach - 1), last), ERROR_SUCCESS);
    EXPECT_EQ(last, static_cast<uint32_t>(kEach - 1));
}

// A new machine hive is made as every file the administrators share: 0664
// left to the umask and to the folder's default ACL (the installed folder's
// gives the group write). Locks get their mode whatever the umask, a user's
// own hive is private, and a rewrite keeps the mode the file has.
TEST_F(RegStore, NewFilesGetTheHivesModeAndRewritesKeepIt) {
    auto mode = [](const std::string& file) {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    auto makeAll = [](mode_t mask) {
        const mode_t saved = umask(mask);
        Key k;
        ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
        ASSERT_EQ(k.SetDword("A", 1), ERROR_SUCCESS);
        ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\Now", k, true), ERROR_SUCCESS);
        Key user;
        ASSERT_EQ(Key::Create(HKEY_CURRENT_USER, kBootp, user), ERROR_SUCCESS);
        ASSERT_EQ(user.SetDword("A", 1), ERROR_SUCCESS);
        umask(saved);
    };
    makeAll(027);
    for (const auto& file : {HivePath(HKEY_LOCAL_MACHINE), HivePath(HKEY_LOCAL_MACHINE, true)}) {
        EXPECT_EQ(mode(file), 0640u) << file;
        EXPECT_EQ(mode(file + ".lock"), 0660u) << file;  // the group's alone: whoever opens it may hold it
    }
    EXPECT_EQ(mode(HivePath(HKEY_CURRENT_USER)), 0600u);
    EXPECT_EQ(mode(HivePath(HKEY_CURRENT_USER) + ".lock"), 0600u);
    chmod(HivePath(HKEY_LOCAL_MACHINE).c_str(), 0640);
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("A", 2), ERROR_SUCCESS);
    EXPECT_EQ(mode(HivePath(HKEY_LOCAL_MACHINE)), 0640u);

    // The administrators' folders as installed: their default ACL decides.
    namespace acl = ovtest::acl;
    const std::string def = acl::Text({{acl::UserObj, 7}, {acl::GroupObj, 7}, {acl::Mask, 7}, {acl::Other, 5}});
    for (const auto& file : {HivePath(HKEY_LOCAL_MACHINE), HivePath(HKEY_LOCAL_MACHINE, true)}) {
        fs::remove(file);
        const std::string folder = fs::path(file).parent_path();
        ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0);
    }
    makeAll(077);
    for (const auto& file : {HivePath(HKEY_LOCAL_MACHINE), HivePath(HKEY_LOCAL_MACHINE, true)})
        EXPECT_EQ(mode(file), 0664u) << file;
}

// A writer makes its new file under a name nobody can guess (O_EXCL): links
// planted at names a writer might use leave their targets alone, and no
// temporary file is left behind.
TEST_F(RegStore, ANewFileIsMadeUnderAnUnguessableName) {
    const std::string hive = HivePath(HKEY_LOCAL_MACHINE);
    const std::string folder = fs::path(hive).parent_path();
    fs::create_directories(folder);
    const std::string victim = dir_ + "/victim";
    Put(victim, "precious\n");
    chmod(victim.c_str(), 0600);
    const std::vector<std::string> planted = {hive + ".tmp", hive + ".new", hive + "~", folder + "/.machine.reg.tmp",
                                              hive + ".XXXXXX", hive + ".tmp." + std::to_string(getpid())};
    for (const auto& name : planted) fs::create_symlink(victim, name);
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(k.SetDword("n", i), ERROR_SUCCESS);
    EXPECT_EQ(Slurp(victim), "precious\n");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().string());
    std::set<std::string> expected(planted.begin(), planted.end());
    expected.insert({hive, hive + ".lock"});
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(hive)));
}

// A reader takes the writers' lock shared, but someone holding it (anyone
// who may read the lock file may lock it) does not make a reader hang: it
// reads without it after a while. The test ending is the proof.
TEST_F(RegStore, AReaderIsNotHeldForeverBySomeoneHoldingTheLock) {
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("n", 7), ERROR_SUCCESS);
    const int held = open((HivePath(HKEY_LOCAL_MACHINE) + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string text;
    EXPECT_EQ(ExportKey(HKEY_LOCAL_MACHINE, kBootp, text), ERROR_SUCCESS);
    EXPECT_NE(text.find("\"n\"=dword:00000007"), std::string::npos) << text;
    close(held);
}

// Run as root, the store reads only a hive that someone allowed to change the
// settings wrote: not one of another user's, not one everyone may write.
// And it makes the machine's folders only inside a scratch root of its own.
TEST_F(RegStore, RootReadsOnlyTrustedHivesAndMakesNoMachineFolderOfOthers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the checks are root's";
    Key k;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_SUCCESS);
    const std::string hive = HivePath(HKEY_LOCAL_MACHINE);
    struct Case {
        uid_t owner;
        mode_t mode;
        LONG rc;
        std::string says;
    } const cases[] = {
        {0, 0644, ERROR_SUCCESS, ""},
        {65534, 0644, ERROR_READ_FAULT, hive + ": belongs to user 65534, who may not change the settings"},
        {0, 0666, ERROR_READ_FAULT, hive + ": anyone may write it, so root does not read it"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chown(hive.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(hive.c_str(), c.mode), 0);
        EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, kBootp, k), c.rc) << c.owner << " " << c.mode;
        EXPECT_EQ(LastError().rfind(c.says, 0), 0u) << LastError();
        EXPECT_EQ(k.SetDword("v", 1), c.rc);  // a writer reads first
    }
    // Writers the mode bits do not show: a group of others, a user the ACL names.
    ASSERT_EQ(chown(hive.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0664), 0);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_READ_FAULT);
    EXPECT_EQ(LastError().rfind(hive + ": group 4242 may write it", 0), 0u) << LastError();
    ASSERT_EQ(chown(hive.c_str(), 0, 0), 0);
    namespace acl = ovtest::acl;
    const std::string named =
        acl::Text({{acl::UserObj, 6}, {acl::User, 6, 65534}, {acl::GroupObj, 4}, {acl::Mask, 6}, {acl::Other, 4}});
    ASSERT_EQ(setxattr(hive.c_str(), "system.posix_acl_access", named.data(), named.size(), 0), 0);
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_READ_FAULT);
    EXPECT_EQ(LastError().rfind(hive + ": user ", 0), 0u) << LastError();
    EXPECT_NE(LastError().find(" may write it"), std::string::npos) << LastError();
    ASSERT_EQ(removexattr(hive.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0644), 0);

    // A root that is not the caller's is an installed system: its folders
    // are the package's.
    fs::remove_all(dir_ + "/etc");
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Key::Create(HKEY_LOCAL_MACHINE, kBootp, k), ERROR_WRITE_FAULT);
    EXPECT_EQ(LastError(), paths::AdminDir() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(paths::AdminDir()));
}

// A user's volatile keys without a session runtime folder: a folder of the
// user's own in the temporary folder, made 0700, refused when others may
// write in it or it is not the user's.
TEST_F(RegStore, AUsersVolatileKeysStayInAFolderOfTheirOwn) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir_.c_str(), 1);
    const std::string folder = dir_ + "/ovalgate-" + std::to_string(geteuid());
    EXPECT_EQ(HivePath(HKEY_CURRENT_USER, true), folder + "/user-volatile.reg");
    Key k;
    ASSERT_EQ(Key::Create(HKEY_CURRENT_USER, "Software\\Now", k, true), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("v", 1), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::exists(folder + "/user-volatile.reg"));

    chmod(folder.c_str(), 0777);
    EXPECT_EQ(Key::Open(HKEY_CURRENT_USER, "Software\\Now", k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(LastError().rfind(folder + ": others may write in it", 0), 0u) << LastError();
    EXPECT_EQ(Key::Create(HKEY_CURRENT_USER, "Software\\Other", k, true), ERROR_ACCESS_DENIED);
    if (geteuid() == 0) {
        chmod(folder.c_str(), 0700);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(Key::Create(HKEY_CURRENT_USER, "Software\\Other", k, true), ERROR_ACCESS_DENIED);
        EXPECT_EQ(LastError().rfind(folder + ": belongs to user 65534", 0), 0u) << LastError();
    }
    unsetenv("TMPDIR");
}

// A key made whole: at each commit the file holds no key or the key with
// every value; a key that exists is opened and keeps its values; a value
// the store refuses leaves no key and no open Key.
TEST_F(RegStore, AKeyMadeWithItsValuesAppearsInOneCommit) {
    const std::vector<text::Value> values = {{"fSecure", REG_DWORD, {1, 0, 0, 0}},
                                             {"szFolder", REG_SZ, {'/', 's', 0}},
                                             {"wPace", REG_DWORD, {10, 0, 0, 0}}};
    Key other;
    ASSERT_EQ(Key::Create(HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\PXE", other), ERROR_SUCCESS);
    std::vector<std::string> seen;
    SetCommitHookForTesting([&](const std::string& file) {
        text::Document doc;
        std::string error;
        ASSERT_TRUE(text::Parse(Slurp(file), "HKEY_LOCAL_MACHINE", file, doc, error)) << error;
        std::string state = "no key";
        for (const auto& s : doc.sections)
            if (s.path == kBootp) state = std::to_string(s.values.size());
        seen.push_back(state);
    });
    Key k;
    EXPECT_EQ(Key::CreateWith(HKEY_LOCAL_MACHINE, kBootp, values, k), ERROR_SUCCESS);
    EXPECT_TRUE(k.IsOpen());
    EXPECT_EQ(k.SetDword("wPace", 3), ERROR_SUCCESS);
    SetCommitHookForTesting({});
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "3"})) << "each commit shows the whole key";
    uint32_t pace = 0;
    EXPECT_EQ(k.GetDword("wPace", pace), ERROR_SUCCESS);
    EXPECT_EQ(pace, 3u);

    // An existing key: opened, nothing written.
    Key again;
    EXPECT_EQ(Key::CreateWith(HKEY_LOCAL_MACHINE, kBootp, values, again), ERROR_SUCCESS);
    EXPECT_EQ(again.GetDword("wPace", pace), ERROR_SUCCESS);
    EXPECT_EQ(pace, 3u) << "the values of a key that exists stay";

    // A value the store cannot hold: no key, nothing open.
    ASSERT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, kBootp), ERROR_SUCCESS);
    std::vector<text::Value> bad = values;
    bad.push_back({"bad\nname", REG_DWORD, {1, 0, 0, 0}});
    Key failed;
    EXPECT_EQ(Key::CreateWith(HKEY_LOCAL_MACHINE, kBootp, bad, failed), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(failed.IsOpen());
    EXPECT_EQ(Key::Open(HKEY_LOCAL_MACHINE, kBootp, failed), ERROR_FILE_NOT_FOUND);
}
