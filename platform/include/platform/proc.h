// Starting other programs: our stand-in for CreateProcess. Always an argument
// vector handed to the program as it stands; never a shell, so no character in
// an argument (';', '|', '$', quotes, newlines) changes what is run.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace proc {

struct SpawnOptions {
    // setsid() in the child: it leaves our session and process group, so it
    // outlives a terminal or a service manager that ends ours.
    bool newSession = false;
    // The caller collects the child's exit status itself (waitpid, or
    // waitid on a pidfd); no background thread waits for it.
    bool callerReaps = false;
    // Standard input, output and error to /dev/null (or stdout/stderr
    // appended to logFile when that is set).
    bool nullStdio = false;
    std::string logFile;
    // SpawnAndWait with captureOutput: stderr is collected with stdout.
    bool stderrToOutput = false;
    // "NAME=value" entries added to (or replacing those of) our environment.
    std::vector<std::string> environment;
    // The child's environment is `environment` alone, nothing of ours.
    bool cleanEnvironment = false;
    // Every descriptor of ours but 0-2 and the `inherit` targets is closed
    // in the child, also those a careless parent left without close-on-exec.
    bool closeOtherDescriptors = false;
    // Run the child as another account (the caller must be root): it gets
    // these groups, gid and uid, and keeps exactly the capabilities in the
    // set (bit N for capability N) as permitted, effective, inheritable and
    // ambient, so that they survive the exec of an ordinary program; its
    // bounding set holds those alone, and it runs with no_new_privs. The
    // program must be named by an absolute path. Spawn only (SpawnAndWait
    // refuses it with EINVAL).
    struct Credentials {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
        uint64_t capabilities = 0;
    };
    std::optional<Credentials> credentials;
    // Descriptors the child gets: each `from` of ours becomes its `to`
    // (close-on-exec cleared there). Everything else of ours that is marked
    // close-on-exec stays behind.
    struct Inherit {
        int from;
        int to;
    };
    std::vector<Inherit> inherit;
    // The program to run, opened (and checked) by the caller: the child
    // runs what this descriptor holds (execveat with AT_EMPTY_PATH), so
    // nothing renamed or put in the program's place since is run; argv[0]
    // is only the name the program is given. An ELF program is run with the
    // descriptor closed at the exec; a script (#!) keeps it open in its
    // interpreter, which reads the script through /dev/fd/N. Spawn only
    // (SpawnAndWait refuses it with EINVAL).
    int programFd = -1;
};

// Starts argv[0] with argv (looked up in PATH when it holds no '/'; the
// options' programFd instead when given); does not wait for it. The child is reaped in the background, so no zombie stays.
// Returns the child's pid, or -errno when it could not be started (a program
// that does not exist gives -ENOENT).
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct Result {
    int error = 0;        // errno when the program could not be started, else 0
    int exitCode = -1;    // the exit status when it exited normally
    int signal = 0;       // the signal that ended it, else 0
    std::string output;   // what it wrote to stdout (when asked for)
};

// Starts argv and waits for it to end. With captureOutput, its stdout is
// collected (stderr stays ours); otherwise stdio is inherited.
Result SpawnAndWait(const std::vector<std::string>& argv, bool captureOutput = false,
                    const SpawnOptions& options = {});

}  // namespace proc
