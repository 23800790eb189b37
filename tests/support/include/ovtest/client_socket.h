// A boot client's socket inside a namespace made with `ip netns add`.
#pragma once
#include <functional>
#include <string>

namespace ovtest {

// Runs `work` with a UDP socket on port 68 (broadcasts allowed, bound to
// `interface`) in the network namespace /run/netns/NETNS. It runs on a
// thread of its own, since setns moves only the calling thread; the socket
// is closed afterwards. A receiveBuffer above 0 sets SO_RCVBUF. Returns false,
// without calling `work`, when the namespace or the socket cannot be had.
bool WithClientSocket(const std::string& netns, const std::string& interface, int receiveBuffer,
                      const std::function<void(int socket)>& work);

}  // namespace ovtest
