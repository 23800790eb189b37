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
#include "platform/svc.h"

#include <cerrno>
#include <climits>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace priv {

// How `user` joins the administrators' group, as the boxes say it.
inline std::string JoinAdminGroupSteps(const std::string& user) {
    return "An administrator adds you to the group:\nadduser " + user + " " + kAdminGroup +
           "\nThe membership counts from your next login.";
}

// The hint for `user`; `groupExists` false: the machine has no such group
// yet, and the administrator makes it first.
inline std::string AdminGroupHint(const std::string& user, bool groupExists) {
    const std::string group = kAdminGroup;
    if (!groupExists)
        return "This machine has no group " + group +
               ", so only root may change the suite's settings and shared files.\n\n"
               "An administrator makes the group and adds you to it:\naddgroup --system " + group + "\nadduser " +
               user + " " + group + "\nThe membership counts from your next login.";
    return "Only root and the members of the group " + group + " may change the suite's settings and shared files.\n\n" +
           JoinAdminGroupSteps(user);
}

// The hint for this process's user when it is neither root nor a member of
// the group (by the groups this process has: a membership given since the
// login does not count yet); "" otherwise.
inline std::string AdminGroupHintForThisUser() {
    std::vector<gid_t> groups(static_cast<size_t>(NGROUPS_MAX));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(n < 0 ? 0 : static_cast<size_t>(n));
    if (IsAdministrator(::getuid(), ::getgid(), &groups)) return "";
    const struct passwd* pw = ::getpwuid(::getuid());
    const std::string user = pw && pw->pw_name ? pw->pw_name : std::to_string(::getuid());
    return AdminGroupHint(user, ::getgrnam(kAdminGroup) != nullptr);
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

// A program that acts on the machine settings, refused as root because
// others may write them (`why`: svc::RootOnSettingsOthersMayWrite's
// sentence, naming the file or folder and who may write it).
inline std::string RootOnSharedSettingsText(const std::string& program, const std::string& why) {
    return program + " does not run as root while others than root may change the machine settings: " + why +
           ". As root it would use the files, folders, ports and devices named there.\n\nRun " + program +
           " as a member of the group " + priv::kAdminGroup + " instead. " + priv::JoinAdminGroupSteps("USER") +
           "\n\nRoot runs the services with svcctl start, under the account their record names.";
}

// The refusal of `program` when it runs as root on settings others may
// write; "" when it may go on.
inline std::string RootOnSharedSettingsRefusal(const std::string& program) {
    const std::string why = svc::RootOnSettingsOthersMayWrite();
    return why.empty() ? std::string() : RootOnSharedSettingsText(program, why);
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
