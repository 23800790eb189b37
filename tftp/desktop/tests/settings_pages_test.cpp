/*
 * Checks how the two settings pages carry values between the typed fields, their own members and
 * the stored key, and when they refuse to. Many tests build a page from an in-memory DeskKey or
 * from no key, edit what Fields() returns, pass it to Take() or KillActive(), and then look at the
 * members or at what Write() stored. KillActive() with logging on also checks the log file and
 * makes a missing one. Other tests go through the real settings store in a temporary folder named
 * by OVALGATE_ROOT, a setting of the whole process that has to be in place before the store is
 * opened and is removed afterwards.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desk_support.h"
#include "ovtest/acl.h"
#include "platform/reg.h"
#include "platform/reg_names.h"
#include "tftp/desk/settings_pages.h"

namespace tftp::desk {
namespace {

using testing::DeskKey;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

// Two kinds of refusal are told apart: text that is no non-negative whole number, and a number
// outside the field's range. Both ends of the port's range are accepted, and blanks around a
// number do not matter.
TEST(SettingsPages, EachNumberFieldChecksItsForm) {
    struct Case {
        const char* field;
        std::string text;
        std::optional<std::string> message;
    };
    // Used for empty text, a sign, trailing letters and 4294967296, which is 2^32 and one more
    // than 32 bits hold.
    const std::string positive = "Please enter a positive integer.";
    const Case cases[] = {
        {"port", "0", "Please enter an integer between 1 and 5000."},
        {"port", "5001", "Please enter an integer between 1 and 5000."},
        {"port", "1", std::nullopt},
        {"port", " 5000 ", std::nullopt},
        {"retries", "2", "Please enter an integer between 3 and 10."},
        {"retries", "11", "Please enter an integer between 3 and 10."},
        {"timeout", "0", "Please enter an integer between 1 and 255."},
        {"timeout", "256", "Please enter an integer between 1 and 255."},
        {"timeout", "255", std::nullopt},
        {"logSize", "0", "Please enter an integer between 1 and 500."},
        {"logSize", "501", "Please enter an integer between 1 and 500."},
        {"port", "", positive},
        {"port", "-1", positive},
        {"port", "6x", positive},
        {"port", "4294967296", positive},
    };
    for (const auto& c : cases) {
        // A fresh page without a key, so the other fields hold defaults that pass and only the
        // field under test can be refused.
        ConfigurePage page(nullptr, "/opt/tftp/", nullptr);
        ConfigureFields f = page.Fields();
        // A reference into f, so the assignment below changes the chosen field of the struct that
        // Take gets. Any name but the first three means the log size.
        std::string& field = std::string(c.field) == "port"      ? f.port
                             : std::string(c.field) == "retries" ? f.retries
                             : std::string(c.field) == "timeout" ? f.timeout
                                                                 : f.logSize;
        field = c.text;
        auto e = page.Take(f);
        if (!c.message) {
            EXPECT_FALSE(e) << c.field << "=" << c.text;
            continue;
        }
        ASSERT_TRUE(e) << c.field << "=" << c.text;
        EXPECT_EQ(e->message, *c.message);
        // The error also names its field, using the same words as the table.
        EXPECT_EQ(e->field, c.field);
    }
}

// Without a key the page shows its built-in values. With one, the values present replace them, and
// the log path is put together from the stored folder and name.
TEST(SettingsPages, ConfigureReadsTheKeyOrTakesTheDefaults) {
    ConfigurePage none(nullptr, "/opt/tftp/", nullptr);
    EXPECT_EQ(none.Fields().port, "69");
    EXPECT_EQ(none.retries, 3u);
    EXPECT_EQ(none.timeout, 10u);
    EXPECT_EQ(none.logSizeKB, 10u);
    EXPECT_FALSE(none.logging);
    EXPECT_EQ(none.logPath, "/opt/tftp/Varnel-TFTP.LOG");

    DeskKey key;
    key.SetDword("wPort", 1069);
    key.SetDword("wMaxTransmits", 5);
    // Stored as bits: 2 turns the timeout option on and leaves tsize off.
    key.SetDword("fTFTPOptions", 2);
    key.SetDword("fLogToFile", 1);
    key.SetString("szLogFilesDirectory", "/var/log/ovalgate/");
    key.SetString("szLogFileName", "t.log");
    ConfigurePage page(&key, "/opt/tftp/", nullptr);
    EXPECT_EQ(page.port, 1069u);
    EXPECT_EQ(page.retries, 5u);
    EXPECT_FALSE(page.options.tsize);
    EXPECT_TRUE(page.options.timeout);
    EXPECT_TRUE(page.logging);
    EXPECT_EQ(page.logPath, "/var/log/ovalgate/t.log");

    // Only one of the two log values: both take their defaults.
    key.values.erase("szLogFileName");
    // The stored folder is not joined with the default name; a half-stored path is dropped as a
    // whole.
    EXPECT_EQ(ConfigurePage(&key, "/opt/tftp/", nullptr).logPath, "/opt/tftp/Varnel-TFTP.LOG");
}

// Each field is first moved off its default and accepted, so what changes afterwards is the work
// of Defaults alone. The log size and the tsize option must keep what was entered.
TEST(SettingsPages, DefaultsRestorePortRetriesAndTimeoutOnly) {
    ConfigurePage page(nullptr, "/opt/", nullptr);
    ConfigureFields f = page.Fields();
    f.port = "1000";
    f.retries = "7";
    f.timeout = "99";
    f.logSize = "44";
    f.tsize = false;
    ASSERT_FALSE(page.Take(f));
    page.Defaults();
    ConfigureFields after = page.Fields();
    EXPECT_EQ(after.port, "69");
    EXPECT_EQ(after.retries, "3");
    EXPECT_EQ(after.timeout, "10");
    EXPECT_EQ(after.logSize, "44");
    EXPECT_FALSE(after.tsize);

    // Installed, the package's pace: 10 transmissions in 10 s.
    DeskKey key;
    // Shipped values are raw bytes, low byte first, so {10, 0, 0, 0} is 10.
    key.shipped = {{"wMaxTransmits", reg::REG_DWORD, {10, 0, 0, 0}}, {"wTimeout", reg::REG_DWORD, {10, 0, 0, 0}}};
    key.SetDword("wMaxTransmits", 5);
    ConfigurePage installed(&key, "/opt/", nullptr);
    // A value of the key's own comes before the shipped one. Defaults then passes over that 5 and
    // takes the shipped 10, not the built-in 3. No port is shipped here, so the port goes back to
    // 69.
    EXPECT_EQ(installed.Fields().retries, "5");
    installed.Defaults();
    EXPECT_EQ(installed.Fields().port, "69");
    EXPECT_EQ(installed.Fields().retries, "10");
    EXPECT_EQ(installed.Fields().timeout, "10");
}

// Runs KillActive over typed log paths, covering how a path is completed and trimmed, when a name
// is missing, and which existing files are turned down as not being text.
TEST(SettingsPages, LogPathRulesWhenThePageIsLeft) {
    TempFolder dir;
    WriteAll(dir / "text.log", "12/5/26 09:03 - Server started\r\n\tok\n");
    // The explicit length keeps the zero byte; a plain literal would end at "a".
    WriteAll(dir / "nul.log", std::string("a\0b", 3));
    // The two bytes of an accented letter in UTF-8 are above 0x7F, which is enough for the file
    // not to count as text.
    WriteAll(dir / "high.log", "caf\xc3\xa9\n");
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero below never
    // ends. The check has to refuse both without hanging.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string typed;
        std::optional<std::string> message;
        std::string path, folder, name;  // when accepted
    };
    const std::string noName = "Please provide log file name!";
    const std::string notText = "Error:\nThe selected log file does not appear to be a text file.";
    const Case cases[] = {
        {dir / "text.log", std::nullopt, dir / "text.log", dir.path() + "/", "text.log"},
        {dir / "new.log  ", std::nullopt, dir / "new.log", dir.path() + "/", "new.log"},
        {"tftp.log", std::nullopt, dir / "tftp.log", dir.path() + "/", "tftp.log"},
        {"", noName},
        {"   ", noName},
        {dir.path() + "/", noName},
        {dir / "nul.log", notText},
        {dir / "high.log", notText},
        {dir / "fifo", notText},
        {"/dev/zero", notText},
    };
    for (const auto& c : cases) {
        ConfigurePage page(nullptr, "/opt/", nullptr);
        // A name typed without a folder is completed from here: "tftp.log" becomes the path in
        // this test's folder.
        page.currentFolder = dir.path() + "/";
        ConfigureFields f = page.Fields();
        // The log path matters only with logging on, so each case turns it on.
        f.logging = true;
        f.logPath = c.typed;
        auto e = page.KillActive(f);
        if (c.message) {
            ASSERT_TRUE(e) << c.typed;
            EXPECT_EQ(e->message, *c.message) << c.typed;
            continue;
        }
        // The message is read only when the assertion fails, and then e is set.
        ASSERT_FALSE(e) << c.typed << ": " << e->message;
        EXPECT_EQ(page.logPath, c.path);
        EXPECT_EQ(page.logFolder, c.folder);
        EXPECT_EQ(page.acceptedLogFileName, c.name);
        // The field shows the completed, trimmed path afterwards, not what was typed: "new.log  "
        // comes back as the full path without its two blanks.
        EXPECT_EQ(page.Fields().logPath, c.path);
    }
    // The check creates a missing file, empty.
    EXPECT_EQ(ReadAll(dir / "new.log"), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "tftp.log"));
}

// A log the user may not write: the page's own words, then who may and how
// (the child drops to nobody, outside the administrators' group).
TEST(SettingsPages, AWriteProtectedLogSaysWhoMayWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    TempFolder dir;
    // The other user has to get through the folder to the log, so that the file's own mode is what
    // stops the write.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    WriteAll(dir / "tftp.log", "");
    ASSERT_EQ(chmod((dir / "tftp.log").c_str(), 0644), 0);
    // The statement runs in a child process, so giving up root does not touch the tests that
    // follow. The groups go first and the user last, since after setuid the process may no longer
    // change the others. Exit code 3 means that the switch failed, 1 that the message was wrong.
    EXPECT_EXIT(
        {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            ConfigurePage page(nullptr, "/opt/", nullptr);
            ConfigureFields f = page.Fields();
            f.logging = true;
            f.logPath = dir / "tftp.log";
            const auto e = page.KillActive(f);
            const bool said = e && e->message.rfind("Error:\nThe selected log file is write protected.\n\n", 0) == 0 &&
                              e->message.find("\nadduser nobody ovalgate\n") != std::string::npos;
            std::_Exit(said ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The log the check makes is one the service's account and the other
// administrators may write as well: the folder's default ACL decides (the
// installed log folder's gives the group write), not a fixed 0644.
TEST(SettingsPages, TheLogTheCheckMakesIsShared) {
    namespace acl = ovtest::acl;
    TempFolder dir;
    // Owner and group may do everything and others may read and enter; the mask of 7 takes nothing
    // away from the group.
    const std::string def = acl::Text({{acl::UserObj, 7}, {acl::GroupObj, 7}, {acl::Mask, 7}, {acl::Other, 5}});
    ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0);
    // A common umask is set on purpose: without the default ACL it would make the file 0644. It
    // belongs to the whole process and is put back right after the check.
    const mode_t mask = umask(022);
    ConfigurePage page(nullptr, "/opt/", nullptr);
    page.logPath = dir / "tftp.log";
    EXPECT_FALSE(page.CheckLogFile());
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir / "tftp.log").c_str(), &st), 0);
    // With a default ACL Linux leaves the umask out and cuts the mode asked for by the ACL: 0666
    // under 7, 7 and 5 gives 0664.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(SettingsPages, TheProgramsOpenLogIsAcceptedButOnlyUnderItsExactName) {
    TempFolder dir;
    DesktopLogFile open;
    std::string message;
    ASSERT_TRUE(open.Open(dir / "Tftp.log", 10, message));
    // A second file whose name differs only in case and whose one byte is a control character. If
    // names were compared without regard to case, it would be taken for the open log and let
    // through.
    WriteAll(dir / "tftp.log", std::string("\x01", 1));
    ConfigurePage page(nullptr, "/opt/", &open);
    page.logPath = dir / "Tftp.log";
    EXPECT_FALSE(page.CheckLogFile());
    page.logPath = dir / "tftp.log";
    EXPECT_TRUE(page.CheckLogFile());
}

TEST(SettingsPages, ConfigureWritesExactlyItsValues) {
    ConfigurePage page(nullptr, "/opt/", nullptr);
    ConfigureFields f = page.Fields();
    // Filled by position: port, retries, timeout and log size come first, then the path and the
    // switches.
    f = {"1069", "4", "20", "30", "/var/log/t.log", true, false, true, true};
    ASSERT_FALSE(page.Take(f));
    DeskKey key;
    ASSERT_TRUE(page.Write(OpenerFor(&key).operator()().get()));
    std::map<std::string, std::vector<uint8_t>> expected;
    // Filled with the same setters, so comparing the whole maps checks the encoding of each value
    // and also that nothing else was written.
    DeskKey want;
    want.SetDword("wPort", 1069);
    want.SetDword("wTimeout", 20);
    // 5 is 1 + 4: the bit worth 2, which is the timeout option, is off and the other two are on.
    want.SetDword("fTFTPOptions", 5);
    want.SetDword("wMaxTransmits", 4);
    want.SetDword("iLogFileSize", 30);
    want.SetDword("fLogToFile", 1);
    want.SetString("szLogFileName", "t.log");
    want.SetString("szLogFilesDirectory", "/var/log/");
    EXPECT_EQ(key.values, want.values);

    // Logging off: the log values stay as stored.
    page.logging = false;
    // An empty key shows what is left out: with logging off the file name is not written, but the
    // switch itself is, as 0.
    DeskKey off;
    ASSERT_TRUE(page.Write(&off));
    EXPECT_EQ(off.values.count("szLogFileName"), 0u);
    EXPECT_EQ(off.Dword("fLogToFile"), 0u);

    DeskKey refusing;
    refusing.refuseWrites = true;
    EXPECT_FALSE(page.Write(&refusing));
    // Having no key to write to is reported like a failed write.
    EXPECT_FALSE(page.Write(nullptr));
}

TEST(SettingsPages, FileTransferChecksAndWrites) {
    DeskKey key;
    key.SetString("szReceiveFilesDirectory", "/srv/in/");
    key.SetString("szTransmitFilesDirectory", "/srv/out/");
    key.SetDword("fTransmitFilesSecureMode", 1);
    FileTransferPage page(&key);
    EXPECT_TRUE(page.transmitSecure);
    EXPECT_FALSE(page.receiveSecure);

    FileTransferFields f = page.Fields();
    f.receiveSecure = true;
    // Blanks alone count as no folder when the matching secure mode is on.
    f.receiveFolder = "  ";
    auto e = page.KillActive(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Please provide a path name to be used with Receive Secure Mode!");
    f.receiveFolder = "/srv/up";
    // The receive folder is valid by now, and transmit secure mode is still on from the key, so
    // the second check is the one that answers.
    f.transmitFolder = "";
    e = page.KillActive(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "Please provide a path name to be used with Transmit Secure Mode!");

    // Transmit secure mode off: its folder keeps the stored value.
    f.transmitSecure = false;
    f.overwrite = true;
    ASSERT_FALSE(page.KillActive(f));
    ASSERT_TRUE(page.Write(&key));
    // The separator at the end was added by the page; "/srv/up" was typed.
    EXPECT_EQ(key.String("szReceiveFilesDirectory"), "/srv/up/");
    // The transmit field was empty and its mode off, so the stored folder is neither cleared nor
    // replaced.
    EXPECT_EQ(key.String("szTransmitFilesDirectory"), "/srv/out/");
    EXPECT_EQ(key.Dword("fOverwriteIfExit"), 1u);
    EXPECT_EQ(key.Dword("fTransmitFilesSecureMode"), 0u);

    FileTransferPage none(nullptr);
    EXPECT_EQ(none.receiveFolder, "/");
    EXPECT_FALSE(none.Write(nullptr));
    // A folder stored with '\\' is shown, and stored again, with '/'.
    key.SetString("szTransmitFilesDirectory", "/srv\\out\\");
    FileTransferPage old(&key);
    EXPECT_EQ(old.transmitFolder, "/srv/out/");

    // A write that fails says why, for the sheet's box.
    DeskKey refusing;
    refusing.refuseWrites = true;
    // Stores both pages in one call. The text returned starts with the general message on a line
    // of its own, followed by the system's reason.
    const auto failure = StoreSettings(ConfigurePage(nullptr, "/prog/", nullptr), page, &refusing);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind(std::string(kRegistryWriteFailed) + "\n", 0), 0u);
    EXPECT_NE(failure->find(std::strerror(EACCES)), std::string::npos) << *failure;
}

// Compares the settings file byte for byte around an edit that is given up, then makes the edit
// again and writes it. KillActive accepts values into a page without storing them; only Write
// reaches the file.
TEST(SettingsPages, OnlyOkTouchesTheSettingsFile) {
    TempFolder root;
    setenv("OVALGATE_ROOT", root.path().c_str(), 1);
    auto open = RegistrySettingsKeyOpener();
    {
        // The block ends the key's life before the file is read for the comparison.
        auto key = open();
        ASSERT_TRUE(key);
        key->WriteDword("wPort", 69);
        key->WriteString("szReceiveFilesDirectory", "/srv/in/");
    }
    // The key is made volatile when it does not exist yet; find its file.
    std::string hive;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
        if (e.is_regular_file() && ReadAll(e.path()).find("wPort") != std::string::npos) hive = e.path();
    // The file was looked for by content; not finding it would make the comparisons below
    // pointless.
    ASSERT_FALSE(hive.empty());
    const std::string before = ReadAll(hive);
    {
        auto key = open();
        ConfigurePage configure(key.get(), "/opt/", nullptr);
        FileTransferPage transfer(key.get());
        ConfigureFields f = configure.Fields();
        f.port = "1069";
        ASSERT_FALSE(configure.KillActive(f));
        FileTransferFields t = transfer.Fields();
        t.overwrite = true;
        ASSERT_FALSE(transfer.KillActive(t));
        // Cancel: the pages go without writing.
    }
    EXPECT_EQ(ReadAll(hive), before);
    {
        auto key = open();
        ConfigurePage configure(key.get(), "/opt/", nullptr);
        ConfigureFields f = configure.Fields();
        f.port = "1069";
        ASSERT_FALSE(configure.KillActive(f));
        ASSERT_TRUE(configure.Write(key.get()));
    }
    // Opened anew, so the port comes from the store and not from the page or the key that wrote
    // it.
    auto key = open();
    uint32_t port = 0;
    key->ReadDword("wPort", port);
    EXPECT_EQ(port, 1069u);
    unsetenv("OVALGATE_ROOT");
}

// Looking needs no write access and makes nothing; settings that exist but
// cannot be read stop the program with the file and the reason, rather
// than let it serve on the built-in values.
TEST(SettingsPages, SettingsThatCannotBeReadAreSaidAtTheStart) {
    TempFolder root;
    setenv("OVALGATE_ROOT", root.path().c_str(), 1);
    auto open = RegistrySettingsKeyOpener();
    // A scratch root takes no shipped settings: missing ones are said.
    const auto missing = UnreadableSettingsRefusal(open);
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("The TFTP settings are missing:\nthe machine settings file " +
                            reg::HivePath(reg::HKEY_LOCAL_MACHINE) + " does not exist"),
              std::string::npos)
        << *missing;
    // Looking at missing settings must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(reg::HivePath(reg::HKEY_LOCAL_MACHINE))) << "reading made the key";
    // A single write makes the file, and from then on the settings count as readable.
    ASSERT_EQ(open()->WriteDword("fTransmitFilesSecureMode", 1), reg::ERROR_SUCCESS) << reg::LastError();
    EXPECT_EQ(UnreadableSettingsRefusal(open), std::nullopt);

    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    // The stream is a temporary, so the file is complete and closed at the end of the statement.
    // "nonsense" stands on its fourth line, the number looked for in the refusal.
    std::ofstream(hive) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\nnonsense\n";
    const auto refusal = UnreadableSettingsRefusal(open);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(hive + ":4: "), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("does not start"), std::string::npos) << *refusal;
    unsetenv("OVALGATE_ROOT");
}

// A value that is there but cannot be read (a secure mode stored as a
// string, a folder longer than the reader takes) is said as unreadable
// settings are, naming the value: the program does not start, and a sheet
// that read it neither shows it as off or "/" nor writes that back.
TEST(SettingsPages, AValueThatCannotBeReadIsSaidAndNeverWrittenBack) {
    TempFolder root;
    setenv("OVALGATE_ROOT", root.path().c_str(), 1);
    auto open = RegistrySettingsKeyOpener();
    {
        auto key = open();
        // Seven letters and the ending zero make the 8 bytes that the message reports, where a
        // number of four bytes is expected.
        ASSERT_EQ(key->WriteString("fTransmitFilesSecureMode", "enabled"), reg::ERROR_SUCCESS) << reg::LastError();
        // A slash, 225 letters and the ending zero are 227 bytes, over the 200 that the reader
        // takes.
        ASSERT_EQ(key->WriteString("szTransmitFilesDirectory", "/" + std::string(225, 'd')), reg::ERROR_SUCCESS);
    }
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    const std::string before = ReadAll(hive);
    const std::string value =
        hive + ": the value fTransmitFilesSecureMode of HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\TFTP holds 8 bytes";
    const auto refusal = UnreadableSettingsRefusal(open);
    ASSERT_TRUE(refusal);
    // Both values are bad, and this check names the folder first, while the page below starts with
    // the secure mode. Comparing with 0 asks for the text at the very start.
    EXPECT_EQ(refusal->find("The TFTP settings cannot be read:\n" + hive +
                            ": the value szTransmitFilesDirectory of HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\"
                            "TFTP holds 227 bytes, more than the 200 it is read into"),
              0u)
        << *refusal;

    auto key = open();
    ConfigurePage configure(key.get(), "/opt/", nullptr);
    FileTransferPage transfer(key.get());
    // The page keeps the reason it could not read a value, and Write later refuses because of it.
    EXPECT_EQ(transfer.unreadable.find(value), 0u) << transfer.unreadable;
    std::string reason;
    EXPECT_FALSE(transfer.Write(key.get(), &reason));
    EXPECT_EQ(reason.find("The TFTP settings cannot be read:\n" + value), 0u) << reason;
    // The configure page has no bad value of its own, yet nothing of it may be stored either: the
    // file must come out unchanged.
    const auto failure = StoreSettings(configure, transfer, key.get());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(value), std::string::npos) << *failure;
    EXPECT_EQ(ReadAll(hive), before) << "nothing was written back";
    unsetenv("OVALGATE_ROOT");
}

TEST(SettingsPages, ViewLogFileNeedsAnExistingFile) {
    TempFolder dir;
    WriteAll(dir / "t.log", "x");
    EXPECT_FALSE(ViewLogFileRefusal(dir / "t.log"));
    // The refusal begins with the path as it was given; an existing file gives no message at all.
    EXPECT_EQ(ViewLogFileRefusal(dir / "gone.log"), dir / "gone.log" + " not found!");
}

// Where the shipped values stand in for a missing key, the key that the
// first write makes holds them from its first commit on: a reader at any
// commit of the sheet's OK sees no key or the whole key, and one value
// written alone (the log switch) leaves the secure modes on, as shipped.
TEST(SettingsPages, AKeyMadeInPlaceOfTheShippedValuesHoldsThemFromItsFirstCommit) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the shipped file is root's";
    TempFolder root;
    setenv("OVALGATE_ROOT", root.path().c_str(), 1);
    const std::string share = root.path() + "/share";
    std::filesystem::create_directories(share);
    // The modes are set explicitly here and on the file below, so they do not depend on the umask
    // of whoever runs the test.
    ASSERT_EQ(chmod(share.c_str(), 0755), 0);
    const std::string file = share + "/machine.reg";
    std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\TFTP]\n"
                           "\"fTransmitFilesSecureMode\"=dword:00000001\n"
                           "\"szTransmitFilesDirectory\"=\"/srv/tftp/\"\n"
                           "\"fReceiveFilesSecureMode\"=dword:00000001\n"
                           "\"szReceiveFilesDirectory\"=\"/var/lib/ovalgate/tftp-received/\"\n"
                           "\"wMaxTransmits\"=dword:0000000a\n"
                           "\"wTimeout\"=dword:0000000a\n";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    const size_t shipped = 6;
    // The function given to the opener supplies the shipped values while the machine's key is
    // missing. It keeps a reference to file, which has to outlive it.
    auto open = RegistrySettingsKeyOpener([&] { return OpenTftpKeyForReading(file); });
    EXPECT_EQ(UnreadableSettingsRefusal(open), std::nullopt);

    // Every commit of the store, read as a reader would find the file.
    std::vector<std::string> partial;
    size_t commits = 0;
    // Reads the file at each commit as another process would. The key may be absent at that
    // moment, but if its section is there it must hold all six shipped names, or the commit is
    // noted in `partial`.
    reg::SetCommitHookForTesting([&](const std::string& hive) {
        ++commits;
        std::ifstream in(hive);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        reg::text::Document doc;
        std::string error;
        ASSERT_TRUE(reg::text::Parse(text, "HKEY_LOCAL_MACHINE", hive, doc, error)) << error;
        for (const auto& section : doc.sections) {
            // Key paths are compared without regard to case; the shipped file above spells its own
            // in mixed case.
            if (!reg::names::IEquals(section.path, kTftpKeyPath)) continue;
            size_t held = 0;
            for (const auto& v : section.values)
                for (const char* name : {"fTransmitFilesSecureMode", "szTransmitFilesDirectory", "fReceiveFilesSecureMode",
                                         "szReceiveFilesDirectory", "wMaxTransmits", "wTimeout"})
                    held += reg::names::IEquals(v.name, name) ? 1 : 0;
            if (held != shipped) partial.push_back("commit " + std::to_string(commits) + ": " + std::to_string(held));
        }
    });
    {
        // The sheet's OK on its first open: every value of both pages.
        auto key = open();
        ConfigurePage configure(key.get(), "/opt/", nullptr);
        FileTransferPage transfer(key.get());
        EXPECT_EQ(configure.retries, 10u) << "the shipped pace is shown";
        // Moves the value away from 10 first, so that the next check shows what Defaults did.
        configure.retries = 5;
        configure.Defaults();
        EXPECT_EQ(configure.retries, 10u) << "Defaults gives the shipped pace";
        EXPECT_TRUE(transfer.transmitSecure);
        EXPECT_EQ(StoreSettings(configure, transfer, key.get()), std::nullopt);
    }
    // The hook refers to locals of this test, so it must not stay installed after them. Removing
    // it here also leaves the writes below out of the count.
    reg::SetCommitHookForTesting({});
    // With a single commit there would have been no state in between to look at.
    EXPECT_GT(commits, 1u);
    EXPECT_TRUE(partial.empty()) << partial.front();

    // One value written alone into a key made for it.
    ASSERT_EQ(reg::DeleteKey(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), reg::ERROR_SUCCESS);
    // The key was just deleted, so this write makes it anew. Only the log switch is given, and the
    // other values have to come from the shipped file.
    ASSERT_EQ(open()->WriteDword("fLogToFile", 0), reg::ERROR_SUCCESS) << reg::LastError();
    CRegistryKey made;
    ASSERT_EQ(made.Open(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath), reg::ERROR_SUCCESS);
    // Read straight from the machine's key, without the opener's fallback, so the shipped values
    // found here are really stored in it.
    TftpSettings s = ReadTftpSettings(&made, "/log");
    EXPECT_TRUE(s.transmitSecureMode);
    EXPECT_TRUE(s.receiveSecureMode);
    EXPECT_EQ(s.transmitFolder, "/srv/tftp/");
    EXPECT_EQ(s.receiveFolder, "/var/lib/ovalgate/tftp-received/");
    EXPECT_EQ(ReadTransferSettings(&made).maxTransmits, 10u);
    EXPECT_FALSE(s.logToFile);
    unsetenv("OVALGATE_ROOT");
}

}  // namespace
}  // namespace tftp::desk
