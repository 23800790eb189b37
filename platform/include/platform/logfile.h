// Opening a log or event file for appending lines.
//
// A log path comes from settings that an administrator (or a tool) may set to
// anything, and the folder that holds it may be writable by others. So the
// file is opened without following a final symbolic link (a link would have
// the writer, often root, append to or empty the file it names), without
// blocking (opening a FIFO for writing waits for a reader, and a device may
// act on being opened), and is used only when the opened descriptor is a
// regular file.
#pragma once
#include <string>

namespace logfile {

// Opens `path` write-only for appending, creating it (mode 0666 less the
// umask, or as the folder's default ACL says) when missing. Returns the descriptor, or -1 with `error` set: the errno of the
// open (ELOOP for a symbolic link, ENXIO for a FIFO nobody reads), or EINVAL
// when what was opened is not a regular file.
int OpenForAppend(const std::string& path, int& error);

// The reason for OpenForAppend's error, in words, for the one report a
// writer makes before it drops its lines.
std::string ReasonText(int error);

}  // namespace logfile
