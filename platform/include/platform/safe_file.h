// Small pieces shared by the code that makes and reads files where others
// may write: the settings store, the service layer and the editors.
#pragma once
#include <sys/types.h>

#include <string>

namespace safefile {

// Twelve letters and digits from the kernel's random source, for a file name
// nobody can plant a link at beforehand.
std::string RandomSuffix();

// What a name that is not a regular file is, for messages: "a folder",
// "a named pipe (FIFO)", "a device", "a socket", "a symbolic link".
const char* KindOf(mode_t mode);

}  // namespace safefile
