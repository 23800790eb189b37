/*
 * Opens a UDP socket in a named network namespace from a short-lived thread, lends it to the
 * callback there and waits for that thread to end, so the caller's own namespace never changes.
 */
#include "ovtest/client_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ovtest {

bool WithClientSocket(const std::string& netns, const std::string& interface, int receiveBuffer,
                      const std::function<void(int socket)>& work) {
    bool ran = false;
    std::thread worker([&] {
        const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        const bool entered = setns(ns, CLONE_NEWNET) == 0;
        // The descriptor is needed only for setns; the thread stays in the namespace after it is
        // closed.
        close(ns);
        if (!entered) return;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(), static_cast<socklen_t>(interface.size()));
        if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(68);
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            work(s);
            ran = true;
        }
        close(s);
    });
    // The lambda captures locals and arguments by reference, so they must outlive it; joining also
    // makes `ran` readable without a lock.
    worker.join();
    return ran;
}

}  // namespace ovtest
