// Machine-wide paths. OVALGATE_ROOT (default empty, meaning "/") prefixes every
// one of them, so a test or a demo runs the suite inside a folder of its own.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace paths {

// Pushes the components of `path` (no empty ones, no ".") onto `todo` in
// reverse, so that todo.back() is the first: the walk of a name one
// component at a time, where a link's target is pushed the same way.
void PushComponents(std::vector<std::string>& todo, std::string_view path);

// $OVALGATE_ROOT, without a trailing '/'; "" when unset.
std::string Root();

// Root() + "/" + relative, e.g. Machine("srv/tftp").
std::string Machine(std::string_view relative);

std::string EtcDir();   // $OVALGATE_ROOT/etc/ovalgate
std::string RunDir();   // $OVALGATE_ROOT/run/ovalgate
std::string LogDir();   // $OVALGATE_ROOT/var/log/ovalgate: default place of log files
// The administrators' folders (root:ovalgate 2775 when installed): what the
// group edits (the machine settings hive, the bootptab) and the volatile
// settings. Root reads files there only through checked descriptors.
std::string AdminDir();     // $OVALGATE_ROOT/etc/ovalgate/admin
std::string RunAdminDir();  // $OVALGATE_ROOT/run/ovalgate/admin

// ${XDG_CONFIG_HOME:-$HOME/.config}/ovalgate (not under OVALGATE_ROOT: it is per user).
std::string UserConfigDir();

// The running program's own path (from /proc/self/exe); empty if unknown.
std::string ProgramPath();
// The folder of the running program, for files read beside it.
std::string ProgramDir();

// The prefix of an installation the running program belongs to ("/usr" for
// /usr/bin/tftpdesk or /usr/libexec/ovalgate/tftpsvc, "/opt/x" for
// /opt/x/bin/ovreg, "/" for /bin/ovreg), or "" for a program run from a
// build tree: a program in a "bin" folder or in the suite's own
// "libexec/ovalgate" folder is installed.
std::string InstallPrefix();
// True for a program run from an installation (InstallPrefix() is not
// empty), false for one run from a build tree. Installed programs propose
// the machine's folders (EtcDir()) for their data and read the package's
// shipped settings; a build tree keeps its files beside the programs. The
// rule tabwright's first run follows too.
bool Installed();

// Creates a folder and its parents (mode 0755); true when it exists
// afterwards, else false with errno (ENOTDIR where a file has the name).
bool MakeDirs(const std::string& dir);

}  // namespace paths
