// Texts that tell the user the fix, for failures the programs cannot put
// right themselves.
//
// A write or open of the suite's shared files (the machine settings, the
// administrators' folder, the logs) refused: only root and the members of the
// administrators' group may, and how one becomes a member. The desktop
// programs add it to their "could not store/open" messages, as the network
// helper's refusal says it.
#pragma once
#include "platform/priv.h"
#include "platform/service_capabilities.h"
#include "platform/svc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace priv {

// How `user` joins the administrators' group, as the boxes say it: the
// group made first when the machine has none (`groupExists` false); only a
// new login when the group database lists them already (`listed`: added
// since this login).
inline std::string JoinAdminGroupSteps(const std::string& user, bool groupExists = true, bool listed = false) {
    const std::string group = kAdminGroup;
    if (listed)
        return "You (" + user + ") were added to the group " + group +
               " after you logged in: the membership counts once you log in again (or in a shell started with "
               "newgrp " + group + ").";
    if (!groupExists)
        return "An administrator makes the group and adds you to it:\naddgroup --system " + group + "\nadduser " + user +
               " " + group + "\nThe membership counts from your next login.";
    return "An administrator adds you to the group:\nadduser " + user + " " + group +
           "\nThe membership counts from your next login.";
}

// The hint for `user`, who may not do `what` (only root and the members of
// the group may); `groupExists` and `listed` as for JoinAdminGroupSteps.
inline std::string AdminGroupHint(const std::string& user, bool groupExists, bool listed = false,
                                  const std::string& what = "change the suite's settings and shared files") {
    const std::string group = kAdminGroup;
    const std::string head = groupExists ? "Only root and the members of the group " + group + " may " + what + "."
                                         : "This machine has no group " + group + ", so only root may " + what + ".";
    return head + "\n\n" + JoinAdminGroupSteps(user, groupExists, listed);
}

// Whether the group database lists `user` in the administrators' group.
inline bool ListedAsAdministrator(const std::string& user) {
    Account account;
    gid_t group = 0;
    if (!AdminGroupId(&group) || !LookupAccount(user, &account)) return false;
    for (gid_t g : account.groups)
        if (g == group) return true;
    return false;
}

// The hint for this process's user when it is neither root nor a member of
// the group (by the groups this process has: a membership given since the
// login does not count yet, and the hint says so); "" otherwise.
inline std::string AdminGroupHintForThisUser(const std::string& what = "change the suite's settings and shared files") {
    std::vector<gid_t> groups(static_cast<size_t>(NGROUPS_MAX));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(n < 0 ? 0 : static_cast<size_t>(n));
    if (IsAdministrator(::getuid(), ::getgid(), &groups)) return "";
    const struct passwd* pw = ::getpwuid(::getuid());
    const std::string user = pw && pw->pw_name ? pw->pw_name : std::to_string(::getuid());
    return AdminGroupHint(user, ::getgrnam(kAdminGroup) != nullptr, ListedAsAdministrator(user), what);
}

// A refusal for want of permission, by errno: the hint for this user, with a
// blank line in front; "" for other errors and for administrators.
inline std::string AdminGroupHintFor(int error) {
    if (error != EACCES && error != EPERM) return "";
    const std::string hint = AdminGroupHintForThisUser();
    return hint.empty() ? "" : "\n\n" + hint;
}

}  // namespace priv

namespace hints {

// Who ran this process through sudo (SUDO_USER), when that names an account
// other than root; "" otherwise. Only for the words of a hint.
inline std::string UserBehindSudo() {
    const char* name = std::getenv("SUDO_USER");
    priv::Account account;
    if (!name || !*name || !priv::LookupAccount(name, &account) || account.uid == 0) return "";
    return account.name;
}

// A program that acts on the machine settings, refused as root because
// others may write them (`why`: svc::RootOnSettingsOthersMayWrite's
// sentence, naming the file or folder and who may write it). `user`: who ran
// it through sudo ("" when unknown); `listed`: whether the group database
// lists them as an administrator.
inline std::string RootOnSharedSettingsText(const std::string& program, const std::string& why,
                                            const std::string& user = "", bool listed = false) {
    std::string instead;
    if (user.empty()) {
        instead = "Run " + program + " as a member of the group " + priv::kAdminGroup + " instead. " +
                  priv::JoinAdminGroupSteps("USER");
    } else if (listed) {
        instead = "Run " + program + " as yourself (" + user + ", a member of the group " + priv::kAdminGroup +
                  "), without sudo.";
    } else {
        instead = "Run " + program + " as yourself (" + user + "), without sudo, once you are a member of the group " +
                  priv::kAdminGroup + ". " + priv::JoinAdminGroupSteps(user);
    }
    return program + " does not run as root while others than root may change the machine settings: " + why +
           ". As root it would use the files, folders, ports and devices named there.\n\n" + instead +
           "\n\nRoot runs the services with svcctl start, under the account their record names.";
}

// The refusal of `program` when it runs as root on settings others may
// write; "" when it may go on.
inline std::string RootOnSharedSettingsRefusal(const std::string& program) {
    const std::string why = svc::RootOnSettingsOthersMayWrite();
    if (why.empty()) return std::string();
    const std::string user = UserBehindSudo();
    return RootOnSharedSettingsText(program, why, user, !user.empty() && priv::ListedAsAdministrator(user));
}

// The capabilities the suite's own services keep under their account, as
// the package records them; "CAP,..." for any other service.
inline std::string ServiceCapabilities(const std::string& service) {
    for (const auto& entry : kServiceCapabilities)
        if (strcasecmp(service.c_str(), entry.service) == 0) return entry.capabilities;
    return "CAP,...";
}

// The command that records `service`, run by the program `binary`, under
// the services' account.
inline std::string RecordWithAccountCommand(const std::string& service, const std::string& binary) {
    return "svcctl create " + service + " --binary " + binary + " --account " + priv::kServiceAccount +
           " --capabilities " + ServiceCapabilities(service);
}

// What root is told of a record that would run `service` as root on
// settings others may write.
inline std::string RecordWithAccountAdvice(const std::string& service, const std::string& binary) {
    return "Record it with an account of its own: svcctl delete " + service + ", then " +
           RecordWithAccountCommand(service, binary);
}

// What a refused write of the shared file at `path` (`error`: EACCES, EPERM
// or EROFS) needs, after the program's own words: the group hint for one who
// is not an administrator; else whose the file is and the commands that let
// the administrators and the services write it (the folder's default ACLs
// follow the group's bits). "" when there is nothing to add.
inline std::string WriteProtectedFileHint(const std::string& path, int error) {
    if (error == EROFS) return "The file system that holds " + path + " is mounted read-only.";
    if (error != EACCES && error != EPERM) return "";
    if (std::string hint = priv::AdminGroupHintForThisUser(); !hint.empty()) return hint;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    const struct passwd* pw = ::getpwuid(st.st_uid);
    const std::string owner = pw && pw->pw_name ? pw->pw_name : std::to_string(st.st_uid);
    const struct group* gr = ::getgrgid(st.st_gid);
    const std::string group = gr && gr->gr_name ? gr->gr_name : std::to_string(st.st_gid);
    const bool ours = group == priv::kAdminGroup;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const bool mine = st.st_uid == ::getuid();
    std::string fix = ours ? "" : std::string("chgrp ") + priv::kAdminGroup + " " + path + "\n";
    fix += "chmod ug+w " + path;
    return (mine ? "You own it" : "It belongs to " + owner) + " (mode " + mode + (ours ? "" : ", group " + group) +
           "), and the members of the group " + priv::kAdminGroup + " may not write it. " +
           (mine ? "You or root let" : st.st_uid == 0 ? "Root lets" : owner + " or root lets") +
           " them and the services write it:\n" + fix;
}

// "View log file" found no program to show a text file: xdg-open, which
// starts the desktop's program for a file, is not installed (`installed`
// false; it comes with xdg-utils), or it found no program for text files.
inline std::string NoTextViewerText(bool installed) {
    const std::string choose =
        "Choose the program for text files with the .desktop file of an installed editor, for example:\n"
        "xdg-mime default org.gnome.TextEditor.desktop text/plain";
    if (installed) return "No program is set to show text files.\n\n" + choose;
    return "No program is set to show text files: xdg-open, which starts the desktop's program for a file, is not "
           "installed.\n\nAn administrator installs it with the package xdg-utils:\napt install xdg-utils\n\n" +
           choose;
}

}  // namespace hints
