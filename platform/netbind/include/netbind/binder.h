// Who opens the servers' privileged sockets and sets neighbour entries: the
// program itself (the services, which run with the capabilities they need,
// and tests run as root), or the helper netbind for the desktop programs,
// which hold no capability (see helper.h).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "netbind/protocol.h"
#include "platform/net.h"

namespace netbind {

struct BindSpec {
    uint16_t port = 0;
    uint32_t address = 0;   // network order; 0 with a device
    std::string device;     // SO_BINDTODEVICE; empty: none
    bool packetInfo = false;
    bool broadcast = false;
};

struct BindResult {
    int error = 0;                   // 0: the socket is bound
    BindStep step = BindStep::None;  // the step that failed
};

class Binder {
public:
    virtual ~Binder() = default;
    // A non-blocking UDP socket bound as `spec` says, into `socket`.
    virtual BindResult Bind(const BindSpec& spec, net::UdpSocket& socket) = 0;
    // A neighbour entry for `address` on `device` (index `ifindex`), when the
    // entry there allows it (net::MaySetNeighbour). 0 or an errno.
    virtual int SetNeighbour(const std::string& device, unsigned ifindex, uint32_t address,
                             const std::array<uint8_t, 6>& mac) = 0;
};

// The steps of a bind in this process, in the services' order: the socket,
// IP_PKTINFO, the device (before the bind, for the kernel to count it when
// it looks for another socket on the port), the bind, SO_BROADCAST.
BindResult BindHere(const BindSpec& spec, net::UdpSocket& socket);

// Everything in this process.
class LocalBinder final : public Binder {
public:
    BindResult Bind(const BindSpec& spec, net::UdpSocket& socket) override { return BindHere(spec, socket); }
    int SetNeighbour(const std::string& device, unsigned ifindex, uint32_t address,
                     const std::array<uint8_t, 6>& mac) override;
};

// The helper netbind, started by Start and ended when this object goes
// (its end of the socketpair closes).
class HelperBinder final : public Binder {
public:
    ~HelperBinder() override;
    HelperBinder(const HelperBinder&) = delete;
    HelperBinder& operator=(const HelperBinder&) = delete;

    // Starts the helper at `path` and waits for its greeting. Null, with the
    // text for the user in `problem`, when it could not be started, did not
    // answer or refused.
    static std::unique_ptr<HelperBinder> Start(const std::string& path, std::string& problem);

    BindResult Bind(const BindSpec& spec, net::UdpSocket& socket) override;
    int SetNeighbour(const std::string& device, unsigned ifindex, uint32_t address,
                     const std::array<uint8_t, 6>& mac) override;

    // The capabilities the helper lacks (Capability bits).
    uint32_t missingCapabilities() const { return missing_; }
    const std::string& path() const { return path_; }

private:
    HelperBinder(int fd, std::string path, uint32_t missing) : fd_(fd), path_(std::move(path)), missing_(missing) {}
    // One request and its reply; a received socket goes to `socketOut`.
    // False when the helper cannot be reached (it has gone); `error` says why.
    bool Call(const Request& request, Reply& reply, int* socketOut, int& error);

    int fd_;
    std::string path_;
    uint32_t missing_;
};

// Where the helper is: $OVALGATE_NETBIND when set (tests; the program that
// asks holds no privilege, so this chooses nothing its user could not run
// anyway), else "netbind" beside the running program (the build tree), else
// ../libexec/ovalgate/netbind from it (installed).
std::string HelperPath();

// HelperBinder::Start(HelperPath(), problem), as the desktop programs use it.
std::unique_ptr<Binder> StartHelper(std::string& problem);

// The texts the desktop programs show.
std::string RefusalText(Greeting greeting, const std::string& user);
// Empty when the helper lacks none of `needed`.
std::string MissingCapabilitiesText(uint32_t missing, uint32_t needed, const std::string& helperPath);
// The missing-capabilities text of `binder` when it is a helper.
std::string CapabilityWarning(const Binder* binder, uint32_t needed);

}  // namespace netbind
