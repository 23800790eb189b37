#include "tftp/host.h"
#include "tftp/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "test_support.h"

using namespace tftp;
using namespace tftp::testing;

TEST(ServiceSettings, MissingKeyGivesDefaults) {
    TftpSettings s = ReadTftpSettings(nullptr, "/var/log/ovalgate");
    EXPECT_EQ(s.port, 69u);
    EXPECT_EQ(s.logSizeKB, 40u);
    EXPECT_EQ(s.multicastTtl, 1u);
    EXPECT_EQ(s.firstMulticastGroup, 0x020000E0u);
    EXPECT_FALSE(s.multicastEnabled);
    EXPECT_FALSE(s.logToFile);
    EXPECT_FALSE(s.receiveSecureMode || s.transmitSecureMode);
    // Run from the build tree: the installation's folders do not apply.
    EXPECT_EQ(s.receiveFolder, "/");
    EXPECT_EQ(s.transmitFolder, "/");
    EXPECT_EQ(s.logFileName, "Varnel-TFTPS.LOG");
    EXPECT_EQ(s.logFolder, "/var/log/ovalgate/");
    EXPECT_TRUE(s.options.tsize && s.options.timeout && s.options.blksize);
    // The service-state events stay on, the four failure events are off.
    EXPECT_TRUE(s.events.startService && s.events.stopService && s.events.pauseService && s.events.continueService);
    EXPECT_FALSE(s.events.noAccess || s.events.noFile || s.events.noStart || s.events.noStop);
}

TEST(ServiceSettings, EmptyKeyTurnsEveryEventOn) {
    MemoryKey key;
    TftpSettings s = ReadTftpSettings(&key, "/logs/");
    EXPECT_TRUE(s.events.noAccess && s.events.noFile && s.events.noStart && s.events.noStop);
    EXPECT_EQ(s.logFolder, "/logs/");
}

TEST(ServiceSettings, StoredValues) {
    MemoryKey key;
    key.SetDword("wPort", 6969);
    key.SetDword("iLogFileSize", 7);
    key.SetString("szTransmitFilesDirectory", "/srv/tftp");
    key.SetString("szReceiveFilesDirectory", "");
    key.SetDword("fTransmitFilesSecureMode", 1);
    key.SetDword("fTFTPOptions", 5);
    key.SetString("szLogFileName", "");
    key.SetString("Path", "/opt/ovalgate/");
    key.SetDword("fLogToFile", 2);
    key.SetDword("fEventNoFile", 0);
    key.SetDword("fEnableMulticast", 1);
    key.SetDword("wTTL", 4);
    TftpSettings s = ReadTftpSettings(&key, "/unused");
    EXPECT_EQ(s.port, 6969u);
    EXPECT_EQ(s.logSizeKB, 7u);
    EXPECT_EQ(s.transmitFolder, "/srv/tftp/");
    EXPECT_EQ(s.receiveFolder, "/");
    EXPECT_TRUE(s.transmitSecureMode);
    EXPECT_FALSE(s.receiveSecureMode);
    EXPECT_TRUE(s.options.tsize);
    EXPECT_FALSE(s.options.timeout);
    EXPECT_TRUE(s.options.blksize);
    EXPECT_EQ(s.logFileName, "Varnel-TFTPS.LOG") << "an empty name takes the default";
    EXPECT_EQ(s.LogFilePath(), "/opt/ovalgate/Varnel-TFTPS.LOG") << "\"Path\" stands in for the log folder";
    EXPECT_TRUE(s.logToFile);
    EXPECT_FALSE(s.events.noFile);
    EXPECT_TRUE(s.events.noAccess);
    EXPECT_TRUE(s.multicastEnabled);
    EXPECT_EQ(s.multicastTtl, 4u);

    // fLogAll turns all eight on whatever their own values.
    key.SetDword("fLogAll", 1);
    EXPECT_TRUE(ReadTftpSettings(&key, "/unused").events.noFile);
    // A value too long for its buffer counts as absent.
    key.values["wPort"] = {1, 2, 3, 4, 5};
    key.SetString("szLogFilesDirectory", std::string(250, 'd'));
    TftpSettings t = ReadTftpSettings(&key, "/unused");
    EXPECT_EQ(t.port, 69u);
    EXPECT_EQ(t.logFolder, "/opt/ovalgate/");
}

TEST(DesktopSettings, DefaultsAndLogNamePair) {
    DesktopSettings d = ReadDesktopSettings(nullptr, "/prog");
    EXPECT_EQ(d.logSizeKB, 10u);
    EXPECT_EQ(d.logFileName, "Varnel-TFTP.LOG");
    EXPECT_EQ(d.logFolder, "/prog/");
    EXPECT_EQ(d.port, 69u);
    EXPECT_FALSE(d.logToFile);

    MemoryKey key;
    key.SetString("szLogFileName", "");
    d = ReadDesktopSettings(&key, "/prog/");
    EXPECT_EQ(d.logFileName, "Varnel-TFTP.LOG") << "the folder is missing, so both take their defaults";
    EXPECT_EQ(d.logFolder, "/prog/");
    key.SetString("szLogFilesDirectory", "/my/logs");
    d = ReadDesktopSettings(&key, "/prog/");
    EXPECT_EQ(d.logFileName, "") << "present values are used as stored, even empty";
    EXPECT_EQ(d.logFolder, "/my/logs");
    // A folder stored with '\\' (by hand, or by an older version) reads with '/'.
    key.SetString("szTransmitFilesDirectory", "/srv\\tftp\\");
    key.SetDword("fTFTPOptions", 2);
    d = ReadDesktopSettings(&key, "/prog/");
    EXPECT_EQ(d.transmitFolder, "/srv/tftp/");
    EXPECT_FALSE(d.options.tsize);
    EXPECT_TRUE(d.options.timeout);
}

TEST(Folders, EndInASlashAndAStoredBackslashStillReads) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"}, {"\\", "/"}, {"/", "/"}, {"/srv/tftp", "/srv/tftp/"}, {"/srv/tftp/", "/srv/tftp/"},
        {"/srv/tftp\\", "/srv/tftp/"}, {"\\srv\\tftp", "/srv/tftp/"},
    };
    for (const auto& [stored, folder] : cases) EXPECT_EQ(WithTrailingSeparator(stored), folder) << stored;
    // The build tree has no installation's folders; an installation's are
    // Debian's TFTP folder and the suite's receive folder (under OVALGATE_ROOT).
    EXPECT_EQ(DefaultTransmitFolder(), "/");
    EXPECT_EQ(DefaultReceiveFolder(), "/");
}

TEST(TransferSettings, PerConnectionValues) {
    TransferSettings none = ReadTransferSettings(nullptr);
    EXPECT_FALSE(none.overwrite);
    EXPECT_EQ(none.maxTransmits, 3u);
    EXPECT_EQ(none.timeout, 10u);
    MemoryKey key;
    key.SetDword("fOverwriteIfExit", 7);
    key.SetDword("wMaxTransmits", 0);
    key.SetDword("wTimeout", 4);
    TransferSettings t = ReadTransferSettings(&key);
    EXPECT_TRUE(t.overwrite);
    EXPECT_EQ(t.maxTransmits, 0u);
    EXPECT_EQ(t.timeout, 4u);
}

TEST(ListenAddresses, ChoiceTable) {
    const uint32_t a1 = 0xC0A80105, a2 = 0x0A000001, a3 = 0xAC100001;  // 192.168.1.5, 10.0.0.1, 172.16.0.1
    struct {
        const char* label;
        std::vector<uint32_t> local;
        std::optional<std::vector<uint8_t>> stored;
        std::vector<uint32_t> expect;
    } cases[] = {
        {"single-homed listens on all", {a1}, BuildIPAddressList({a1}), {0}},
        {"no value", {a1, a2}, std::nullopt, {0}},
        {"one of two stored", {a1, a2}, BuildIPAddressList({a2}), {a2}},
        {"local order, not stored order", {a1, a2, a3}, BuildIPAddressList({a3, a1}), {a1, a3}},
        {"stored address no longer local", {a1, a2}, BuildIPAddressList({a3}), {0}},
        {"count does not match length", {a1, a2}, Bytes({3, 0, 0, 0, 5, 1, 0xA8, 0xC0, 1, 0, 0, 0x0A}), {0}},
        {"12 bytes with a count of 2", {a1, a2}, Bytes({2, 0, 0, 0, 5, 1, 0xA8, 0xC0, 1, 0, 0, 0x0A}), {a1, a2}},
        {"empty value", {a1, a2}, std::vector<uint8_t>{}, {0}},
        {"not a multiple of 4", {a1, a2}, Bytes({1, 0, 0, 0, 5}), {0}},
        {"longer than 1024 bytes", {a1, a2}, std::vector<uint8_t>(1028, 0), {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryKey key;
        if (c.stored) key.values["bIPAddresses"] = *c.stored;
        EXPECT_EQ(SelectServiceAddresses(c.local, &key), c.expect);
    }
    EXPECT_EQ(SelectServiceAddresses({a1, a2}, nullptr), std::vector<uint32_t>{0});
    // 192.168.1.5 is stored as 05 01 A8 C0.
    EXPECT_EQ(BuildIPAddressList({a1}), Bytes({1, 0, 0, 0, 5, 1, 0xA8, 0xC0}));
}

// The real settings store, in a root of its own.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tftp-reg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("OVALGATE_ROOT", tmpl, 1);
    }
    void TearDown() override {
        unsetenv("OVALGATE_ROOT");
        std::filesystem::remove_all(root);
    }
    // A shipped settings file of root's (0644 in a 0755 folder) whose TFTP
    // key holds `values` (REGEDIT4 lines).
    std::string ShippedFile(const std::string& values) {
        const std::string share = root + "/share/";
        std::filesystem::create_directories(share);
        EXPECT_EQ(chmod(share.c_str(), 0755), 0);
        const std::string file = share + "machine.reg";
        std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\TFTP]\n" << values;
        EXPECT_EQ(chmod(file.c_str(), 0644), 0);
        return file;
    }
    std::string root;
};

// The same rules through the real settings store.
TEST_F(RegistryKey, ReadsAndWritesTheStore) {
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0) << reg::LastError();
        EXPECT_EQ(key.keyPath(), kTftpKeyPath);
        EXPECT_EQ(key.WriteDword("wPort", 1069), 0);
        EXPECT_EQ(key.WriteString("szTransmitFilesDirectory", "/srv/tftp"), 0);
        EXPECT_EQ(key.WriteString("szLogFileName", std::string(200, 'n')), 0);  // 201 bytes with its NUL
        uint8_t two[2] = {0x34, 0x12};
        EXPECT_EQ(key.WriteBinary("iLogFileSize", two, 2), 0);  // a short value of another type
        auto list = BuildIPAddressList({0x7F000001, 0x0A000001});
        EXPECT_EQ(key.WriteBinary("bIPAddresses", list.data(), static_cast<uint32_t>(list.size())), 0);
    }
    auto opened = RegistryKeyOpener()();
    ASSERT_NE(opened, nullptr);
    TftpSettings s = ReadTftpSettings(opened.get(), "/log");
    EXPECT_EQ(s.port, 1069u);
    EXPECT_EQ(s.transmitFolder, "/srv/tftp/");
    EXPECT_EQ(s.logFileName, "Varnel-TFTPS.LOG") << "a string longer than 199 characters counts as absent";
    EXPECT_EQ(s.logSizeKB, 0x1234u) << "the type of a DWORD read is not examined";
    EXPECT_EQ(SelectServiceAddresses({0x0A000001, 0xC0A80001}, opened.get()), std::vector<uint32_t>{0x0A000001});
    // A key created by a TFTP program is persistent: nothing in the volatile hive.
    EXPECT_FALSE(std::filesystem::exists(reg::HivePath(reg::HKEY_LOCAL_MACHINE, true)));
}

// Reading changes nothing in the store, and a key that is missing is not
// made. In a scratch root nothing stands in for missing settings: the key
// says what is missing (the hive, then the key), every read fails, and no
// write goes anywhere.
TEST_F(RegistryKey, MissingSettingsInAScratchRootAreSaid) {
    CRegistryKey key;
    EXPECT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Problem(), "");
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    auto missing = RegistryKeyOpener()();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->Problem(), "");
    EXPECT_EQ(missing->Missing().find("the machine settings file " + hive + " does not exist"), 0u)
        << missing->Missing();
    EXPECT_NE(missing->Missing().find("scratch root"), std::string::npos) << missing->Missing();
    uint32_t v = 7;
    EXPECT_NE(missing->ReadDword("fTransmitFilesSecureMode", v), reg::ERROR_SUCCESS);
    EXPECT_NE(missing->WriteDword("fLogToFile", 0), reg::ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(hive));
    EXPECT_FALSE(std::filesystem::exists(reg::HivePath(reg::HKEY_LOCAL_MACHINE, true)));

    reg::Key other;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\PXE", other), 0);
    EXPECT_EQ(RegistryKeyOpener()()->Missing().find(std::string("the key HKEY_LOCAL_MACHINE\\") + kTftpKeyPath +
                                                    " is not in " + hive),
              0u);
}

// The package's shipped settings stand in for missing ones only when the
// file is root's alone; its values read as the store's would.
TEST_F(RegistryKey, ShippedSettingsAreReadOnlyFromRootsFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the shipped file is root's";
    const std::string share = root + "/share/";
    std::filesystem::create_directories(share);
    ASSERT_EQ(chmod(share.c_str(), 0755), 0);
    const std::string file = share + "machine.reg";
    const auto write = [&] {
        std::filesystem::remove(file);
        std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\BOOTP]\n"
                               "\"Path\"=\"/var/log/ovalgate/\"\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\TFTP]\n"
                               "\"fTransmitFilesSecureMode\"=dword:00000001\n"
                               "\"szTransmitFilesDirectory\"=\"/srv/tftp/\"\n"
                               "\"fReceiveFilesSecureMode\"=dword:00000001\n"
                               "\"szReceiveFilesDirectory\"=\"/var/lib/ovalgate/tftp-received/\"\n";
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        ASSERT_EQ(chmod(share.c_str(), 0755), 0);
    };
    write();
    std::string why;
    auto key = ShippedTftpKey(file, why);
    ASSERT_NE(key, nullptr) << why;
    TftpSettings s = ReadTftpSettings(key.get(), "/log");
    EXPECT_TRUE(s.transmitSecureMode);
    EXPECT_TRUE(s.receiveSecureMode);
    EXPECT_EQ(s.transmitFolder, "/srv/tftp/");
    EXPECT_EQ(s.receiveFolder, "/var/lib/ovalgate/tftp-received/");
    EXPECT_NE(key->WriteDword("fLogToFile", 0), reg::ERROR_SUCCESS) << "the shipped values are never written";

    const struct {
        const char* what;
        std::function<void()> spoil;
    } refused[] = {
        {"a file a group other than root's may write", [&] {
             ASSERT_EQ(chown(file.c_str(), 0, 1), 0);
             chmod(file.c_str(), 0664);
         }},
        {"a file not root's", [&] { ASSERT_EQ(chown(file.c_str(), 1, 0), 0); }},
        {"a folder others may write", [&] { chmod(share.c_str(), 0777); }},
        {"a link", [&] {
             std::filesystem::rename(file, share + "real.reg");
             std::filesystem::create_symlink("real.reg", file);
         }},
        {"no TFTP key", [&] { std::ofstream(file) << "REGEDIT4\n"; }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        write();
        c.spoil();
        why.clear();
        EXPECT_EQ(ShippedTftpKey(file, why), nullptr);
        EXPECT_FALSE(why.empty());
    }
}

// Which value a read gives where values are missing. Installed (a shipped
// file): each missing value, whether the value alone, the key or the hive is
// missing, reads as shipped (secure modes on, /srv/tftp/, the receive
// folder, the pace 10 and 10). In a scratch root (no shipped file): a key
// that exists reads a missing value as built in (secure modes off, "/", the
// pace 3 and 10), and a missing key or hive is said.
TEST_F(RegistryKey, EachMissingValueReadsAsShippedWhenInstalledAndAsBuiltInInAScratchRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the shipped file is root's";
    const std::string share = root + "/share/";
    const std::string file = ShippedFile("\"fTransmitFilesSecureMode\"=dword:00000001\n"
                                         "\"szTransmitFilesDirectory\"=\"/srv/tftp/\"\n"
                                         "\"fReceiveFilesSecureMode\"=dword:00000001\n"
                                         "\"szReceiveFilesDirectory\"=\"/var/lib/ovalgate/tftp-received/\"\n"
                                         "\"wMaxTransmits\"=dword:0000000a\n"
                                         "\"wTimeout\"=dword:0000000a\n");
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    const char* const lost[] = {"nothing", "fTransmitFilesSecureMode", "szTransmitFilesDirectory",
                                "fReceiveFilesSecureMode", "szReceiveFilesDirectory", "wMaxTransmits",
                                "wTimeout", "the key", "the hive"};
    for (bool installed : {true, false}) {
        for (const std::string what : lost) {
            SCOPED_TRACE((installed ? "installed, missing: " : "scratch root, missing: ") + what);
            {
                CRegistryKey stored;
                ASSERT_EQ(stored.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0) << reg::LastError();
                stored.WriteDword("fTransmitFilesSecureMode", 1);
                stored.WriteString("szTransmitFilesDirectory", "/stored/tx/");
                stored.WriteDword("fReceiveFilesSecureMode", 1);
                stored.WriteString("szReceiveFilesDirectory", "/stored/rx/");
                stored.WriteDword("wMaxTransmits", 5);
                stored.WriteDword("wTimeout", 7);
            }
            if (what == "the key") {
                ASSERT_EQ(reg::DeleteKey(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0);
            } else if (what == "the hive") {
                ASSERT_TRUE(std::filesystem::remove(hive));
            } else if (what != "nothing") {
                reg::Key k;
                ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath, k), 0);
                ASSERT_EQ(k.DeleteValue(what), 0);
            }
            auto key = OpenTftpKeyForReading(installed ? file : "");
            const bool wholeKey = what == "the key" || what == "the hive";
            if (!installed && wholeKey) {
                EXPECT_NE(key->Missing(), "") << "a scratch root stops on a missing key";
                continue;
            }
            ASSERT_EQ(key->Missing(), "");
            auto gone = [&](const char* name) { return wholeKey || what == name; };
            const TftpSettings s = ReadTftpSettings(key.get(), "/log");
            const DesktopSettings d = ReadDesktopSettings(key.get(), "/log");
            const TransferSettings t = ReadTransferSettings(key.get());
            const bool txSecure = !gone("fTransmitFilesSecureMode") || installed;
            const bool rxSecure = !gone("fReceiveFilesSecureMode") || installed;
            const std::string tx = !gone("szTransmitFilesDirectory") ? "/stored/tx/" : installed ? "/srv/tftp/" : "/";
            const std::string rx = !gone("szReceiveFilesDirectory") ? "/stored/rx/"
                                   : installed                       ? "/var/lib/ovalgate/tftp-received/"
                                                                     : "/";
            EXPECT_EQ(s.transmitSecureMode, txSecure);
            EXPECT_EQ(d.transmitSecureMode, txSecure);
            EXPECT_EQ(s.receiveSecureMode, rxSecure);
            EXPECT_EQ(d.receiveSecureMode, rxSecure);
            EXPECT_EQ(s.transmitFolder, tx);
            EXPECT_EQ(d.transmitFolder, tx);
            EXPECT_EQ(s.receiveFolder, rx);
            EXPECT_EQ(d.receiveFolder, rx);
            EXPECT_EQ(t.maxTransmits, !gone("wMaxTransmits") ? 5u : installed ? 10u : 3u);
            EXPECT_EQ(t.timeout, !gone("wTimeout") ? 7u : 10u);
            EXPECT_EQ(s.port, 69u) << "a value the package does not ship keeps its built-in value";
            EXPECT_EQ(key->ShippedValues() != nullptr, installed);
        }
    }
    // Installed, shipped values that cannot be read stop a reader even where
    // the key exists: a missing secure mode would otherwise read as off.
    ASSERT_EQ(chmod(share.c_str(), 0777), 0);
    auto key = OpenTftpKeyForReading(file);
    EXPECT_NE(key->Missing().find("shipped settings"), std::string::npos) << key->Missing();
    uint32_t v = 0;
    EXPECT_NE(key->ReadDword("fTransmitFilesSecureMode", v), reg::ERROR_SUCCESS);
}

// A value that is there but does not fit its reader (a flag or a number
// longer than 4 bytes, a string where a flag belongs, a folder longer than
// 200 bytes) is a settings problem, installed and in a scratch root alike:
// Problem() names the file and the value, and it never reads as the shipped
// or the built-in value. A value that fits reads as it always has: a short
// one of another type by its bytes, an empty folder as "/".
TEST_F(RegistryKey, AValueThatIsThereButCannotBeReadIsAProblemNeverADefault) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the shipped file is root's";
    const std::string file = ShippedFile("\"fTransmitFilesSecureMode\"=dword:00000001\n"
                                         "\"szTransmitFilesDirectory\"=\"/srv/tftp/\"\n"
                                         "\"wMaxTransmits\"=dword:0000000a\n");
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    const std::vector<uint8_t> eightBytes(8, 1);
    const struct {
        const char* name;
        std::function<reg::LONG(reg::Key&)> store;
        std::string said;  // what Problem() says after the value's name; empty: it reads
        std::function<bool(const TftpSettings&, const TransferSettings&)> reads = {};
    } cases[] = {
        {"fTransmitFilesSecureMode", [](reg::Key& k) { return k.SetString("fTransmitFilesSecureMode", "enabled"); },
         "holds 8 bytes, more than the 4 it is read into"},
        {"fReceiveFilesSecureMode",
         [&](reg::Key& k) { return k.SetValue("fReceiveFilesSecureMode", reg::REG_DWORD, eightBytes.data(), 8); },
         "holds 8 bytes, more than the 4 it is read into"},
        {"wMaxTransmits",
         [&](reg::Key& k) { return k.SetValue("wMaxTransmits", reg::REG_BINARY, eightBytes.data(), 8); },
         "holds 8 bytes, more than the 4 it is read into"},
        {"wTimeout", [](reg::Key& k) { return k.SetString("wTimeout", "ten"); }, "",
         [](const TftpSettings&, const TransferSettings& t) { return t.timeout == 0x006e6574u; }},
        {"szTransmitFilesDirectory",
         [](reg::Key& k) { return k.SetString("szTransmitFilesDirectory", "/" + std::string(225, 'd')); },
         "holds 227 bytes, more than the 200 it is read into"},
        {"szReceiveFilesDirectory", [](reg::Key& k) { return k.SetString("szReceiveFilesDirectory", ""); }, "",
         [](const TftpSettings& s, const TransferSettings&) { return s.receiveFolder == "/"; }},
    };
    for (bool installed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(installed ? "installed, " : "scratch root, ") + c.name);
            reg::DeleteKey(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath);
            {
                CRegistryKey stored;
                ASSERT_EQ(stored.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0) << reg::LastError();
                stored.WriteString("szReceiveFilesDirectory", "/stored/rx/");
                reg::Key k;
                ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath, k), 0);
                ASSERT_EQ(c.store(k), 0);
            }
            auto key = OpenTftpKeyForReading(installed ? file : "");
            ASSERT_EQ(key->Missing(), "");
            const TftpSettings s = ReadTftpSettings(key.get(), "/log");
            const TransferSettings t = ReadTransferSettings(key.get());
            if (c.said.empty()) {
                EXPECT_EQ(key->Problem(), "");
                EXPECT_TRUE(c.reads(s, t));
            } else {
                EXPECT_EQ(key->Problem(), hive + ": the value " + c.name +
                                              " of HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\TFTP " + c.said);
            }
        }
    }
    // A shipped value that stands in for a missing one is held to the same
    // reader, and its file is named.
    ShippedFile("\"wMaxTransmits\"=hex:0a,00,00,00,00,00,00,00\n");
    reg::DeleteKey(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath);
    auto key = OpenTftpKeyForReading(file);
    ReadTransferSettings(key.get());
    EXPECT_EQ(key->Problem(), file + ": the value wMaxTransmits of HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\TFTP "
                                     "holds 8 bytes, more than the 4 it is read into");
}

// A store that exists but cannot be read is said, with the file and the
// reason, whether it breaks before the key is opened or between two reads;
// the reads fail rather than give the built-in values as if nothing were
// stored.
TEST_F(RegistryKey, AStoreThatCannotBeReadIsSaid) {
    {
        CRegistryKey writer;
        ASSERT_EQ(writer.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0) << reg::LastError();
        ASSERT_EQ(writer.WriteDword("fTransmitFilesSecureMode", 1), 0);
    }
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    auto breakHive = [&] { std::ofstream(hive) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\nnonsense\n"; };

    auto opened = RegistryKeyOpener()();
    ASSERT_NE(opened, nullptr);
    uint32_t secure = 0;
    EXPECT_EQ(opened->ReadDword("fTransmitFilesSecureMode", secure), 0);
    EXPECT_EQ(opened->Problem(), "");
    breakHive();
    EXPECT_NE(opened->ReadDword("fTransmitFilesSecureMode", secure), 0);
    EXPECT_EQ(opened->Problem().find(hive + ":4: "), 0u) << opened->Problem();

    auto broken = RegistryKeyOpener()();
    ASSERT_NE(broken, nullptr) << "an unreadable store is not a missing key";
    EXPECT_EQ(broken->Problem().find(hive + ":4: "), 0u) << broken->Problem();
    secure = 7;
    EXPECT_NE(broken->ReadDword("fTransmitFilesSecureMode", secure), 0);
    EXPECT_EQ(secure, 7u);
}

// tftpsvc reads the per-connection values again only after the store has
// been written: a write through another program shows at the next connection.
TEST_F(RegistryKey, ServiceRereadsTransferSettingsOnlyAfterAWrite) {
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0) << reg::LastError();
        ASSERT_EQ(key.WriteDword("wTimeout", 4), 0);
    }
    int opens = 0;
    KeyOpener real = RegistryKeyOpener();
    clk::FakeClock clock;
    CEventLogReporter reporter;
    ServiceHost host(clock, [&] { ++opens; return real(); }, reporter);
    host.SetStampReader(RegistryStampReader());
    EXPECT_EQ(host.SettingsForNewConnection().timeout, 4u);
    EXPECT_EQ(host.SettingsForNewConnection().timeout, 4u);
    EXPECT_EQ(opens, 1) << "an unchanged store is not read again";
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), 0);
        ASSERT_EQ(key.WriteDword("wTimeout", 9), 0);
    }
    EXPECT_EQ(host.SettingsForNewConnection().timeout, 9u);
    EXPECT_EQ(opens, 2);
}
