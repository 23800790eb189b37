// The boot servers' adapter socket sets: the local addresses, the adapters
// the administrator chose ("Adapter%u" values), and one UDP socket per chosen
// adapter and port.
//
// Linux does not hand a broadcast request to a socket bound to a unicast
// address, so each socket is bound to 0.0.0.0 and to the adapter's interface
// (SO_BINDTODEVICE), receives with IP_PKTINFO, and its replies name the
// adapter's address as their source. Such a socket also hears unicast
// requests to the interface's other addresses; those that were not chosen
// get no answer. No SO_REUSEADDR: a second server on the
// same interface and port fails to bind and says so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "netbind/binder.h"
#include "platform/net.h"
#include "platform/event_loop.h"
#include "servers/requests.h"
#include "servers/settings.h"

namespace servers {

// Table sizes: a host with more local addresses uses the first ones.
constexpr size_t kBootpAdapterCapacity = 8;
constexpr size_t kPxeAdapterCapacity = 20;

struct AdapterEntry {
    net::Interface iface;       // the address (network order) and its interface
    // The administrator's choice. It stays set when the entry's socket fails
    // to open, so that saving the selection never drops an adapter that was
    // only unavailable for a moment.
    bool selected = false;
    net::UdpSocket port67;      // BOOTP, or PXE proxy DHCP (Proxy on)
    net::UdpSocket port4011;    // PXE boot-server requests
    // Another address of an interface whose sockets an earlier entry holds:
    // that entry's index (the sockets receive for every address of the
    // interface), else -1.
    int sharesWith = -1;
};

// What a set reports to its program.
struct SocketSetHooks {
    // A failure message of the set ("Error %u:\nUnable to bind ..."). The
    // desktop programs show it in a box, the services trace and report it.
    std::function<void(const std::string&)> message;
    // An activity line and a service event from the request handlers.
    std::function<void(const std::string&)> line;
    std::function<void(const EventToReport&)> event;
    // Fills in what the program holds for a request: the table in use and
    // the serving flag. The set adds its own flags and the host name.
    std::function<void(ServerState&)> state;
};

// The part the two sets share. One per process; used only by the thread
// that runs its event loop (a service's reactor, a desktop program's UI).
class SocketSetBase {
public:
    SocketSetBase(const SocketSetBase&) = delete;
    SocketSetBase& operator=(const SocketSetBase&) = delete;
    ~SocketSetBase() { Close(); }

    void SetHooks(SocketSetHooks hooks) { hooks_ = std::move(hooks); }
    // Who binds the sockets and sets neighbour entries: this process unless
    // a binder is given (the desktop programs' helper). Not owned.
    void SetBinder(netbind::Binder* binder) { binder_ = binder ? binder : &localBinder_; }
    // The local addresses come from LocalInterfaces() unless a test gives them.
    void SetInterfaceSource(std::function<std::vector<net::Interface>()> source) {
        interfaceSource_ = std::move(source);
    }

    // The local host name and addresses (the table, nothing selected), the
    // selection, then the sockets. False, with the message, when there is no
    // address or no socket at all could be opened.
    bool Start(ev::EventLoop& loop);
    // Reads "Broadcast" (BOOTP), "LogFound", "LogMissing" and every value
    // whose name begins with "Adapter"; selects the first entry when none is.
    void ReadSelection();
    // Writes "Broadcast" (BOOTP) and rewrites the "Adapter%u" values from the
    // selected entries. Returns a reg:: error code.
    long SaveSelection() const;
    // Closes every socket of the set.
    void Close();

    // Serves one readable socket: receives each datagram waiting (a bounded
    // number), runs the request handler, sets the neighbour entry, sends the
    // reply, reports the lines.
    void OnReadable(size_t entry, uint16_t port);

    const std::vector<AdapterEntry>& entries() const { return entries_; }
    std::vector<AdapterEntry>& entries() { return entries_; }
    const std::string& hostName() const { return hostName_; }
    int lastError() const { return lastError_; }
    bool logFound() const { return logFound_; }
    bool logMissing() const { return logMissing_; }
    ServerKind kind() const { return kind_; }

protected:
    SocketSetBase(ServerKind kind, size_t capacity) : kind_(kind), capacity_(capacity) {}
    // Opens the sockets of the selected entries; true when at least one
    // socket on the set's main port (67 BOOTP, 4011 PXE) is open.
    bool OpenAll(ev::EventLoop& loop);

    ServerKind kind_;
    size_t capacity_;
    bool broadcast_ = false;
    bool proxy_ = false;

private:
    // One datagram of OnReadable; false when none was waiting (or the socket
    // is gone).
    bool ServeOne(size_t entry, uint16_t port);
    bool LoadAddresses();
    const AdapterEntry* ReceivingAdapter(size_t index, uint32_t destination) const;
    bool MayUnicastTo(uint32_t address) const;
    int OpenOne(size_t entry, uint16_t port, net::UdpSocket& socket);
    void Report(const std::string& text);
    void Line(const std::string& text);

    SocketSetHooks hooks_;
    netbind::LocalBinder localBinder_;
    netbind::Binder* binder_ = &localBinder_;
    std::function<std::vector<net::Interface>()> interfaceSource_;
    ev::EventLoop* reactor_ = nullptr;
    std::vector<AdapterEntry> entries_;
    // (interface index, directed broadcast address) of every local address.
    std::vector<std::pair<unsigned, uint32_t>> broadcasts_;
    // Every local address, also those past the table's end.
    std::vector<uint32_t> ownAddresses_;
    std::string hostName_;
    int lastError_ = 0;
    bool logFound_ = false;
    bool logMissing_ = false;
};

// The BOOTP set: port 67 on every chosen adapter.
class AdapterSet : public SocketSetBase {
public:
    AdapterSet() : SocketSetBase(ServerKind::Bootp, kBootpAdapterCapacity) {}
    bool OpenSockets(ev::EventLoop& loop) { return OpenAll(loop); }
    bool broadcast() const { return broadcast_; }
    void SetBroadcast(bool on) { broadcast_ = on; }
};

// The PXE set: port 4011 on every chosen adapter, and port 67 too with Proxy on.
class PxeSocketSet : public SocketSetBase {
public:
    PxeSocketSet() : SocketSetBase(ServerKind::Pxe, kPxeAdapterCapacity) {}
    bool Open(ev::EventLoop& loop) { return OpenAll(loop); }
    bool proxy() const { return proxy_; }
    // Copied from the "Proxy" setting before the sockets are opened.
    void SetProxy(bool on) { proxy_ = on; }
};

// True when a settings value name is an adapter choice: it begins with
// "Adapter", in that letter case.
bool IsAdapterValueName(const std::string& name);

}  // namespace servers
