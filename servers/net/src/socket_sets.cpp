#include "servers/socket_sets.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/reg.h"

namespace servers {

namespace {

constexpr char kAdapterPrefix[] = "Adapter";
constexpr size_t kAdapterPrefixLength = sizeof kAdapterPrefix - 1;

std::string Format(const char* format, unsigned a, unsigned b, const std::string& address,
                   const char* tail = ")") {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text + address + tail;
}

}  // namespace

bool IsAdapterValueName(const std::string& name) {
    return name.compare(0, kAdapterPrefixLength, kAdapterPrefix) == 0;
}

void SocketSetBase::Report(const std::string& text) {
    if (hooks_.message) hooks_.message(text);
}

void SocketSetBase::Line(const std::string& text) {
    if (hooks_.line) hooks_.line(text);
}

bool SocketSetBase::LoadAddresses() {
    entries_.clear();
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    // The PXE set's buffer held 64 characters; sname holds 63 in any case.
    const size_t limit = kind_ == ServerKind::Pxe ? 63 : 255;
    hostName_.assign(name, strnlen(name, limit));

    std::vector<net::Interface> list = interfaceSource_ ? interfaceSource_() : net::LocalInterfaces();
    // Every directed broadcast address, also of addresses past the table's
    // end. The kernel takes the all-ones host of each subnet shorter than /31
    // as a broadcast whether or not the address was given one ("brd"), and
    // without one getifaddrs reports the address itself in its place.
    broadcasts_.clear();
    ownAddresses_.clear();
    for (const auto& iface : list) {
        ownAddresses_.push_back(iface.address);
        const uint32_t hostMask = ~ntohl(iface.netmask);
        if (hostMask > 1) broadcasts_.emplace_back(iface.index, iface.address | htonl(hostMask));
        if (iface.broadcast != 0 && iface.broadcast != iface.address)
            broadcasts_.emplace_back(iface.index, iface.broadcast);
    }
    for (auto& iface : list) {
        if (entries_.size() >= capacity_) break;
        AdapterEntry entry;
        entry.iface = std::move(iface);
        entries_.push_back(std::move(entry));
    }
    if (entries_.empty()) {
        Report("Error:\nNo network adapters are bound to the TCP/IP protocol.\n"
               "Please ensure the TCP/IP network settings in Control\nare correct.");
        return false;
    }
    return true;
}

void SocketSetBase::ReadSelection() {
    reg::Key key;
    if (reg::Key::Open(reg::HKEY_LOCAL_MACHINE, KeyPath(kind_), key) == reg::ERROR_SUCCESS) {
        auto yes = [&](const char* value) {
            std::string text;
            return key.GetString(value, text) == reg::ERROR_SUCCESS && text == "Yes";
        };
        if (kind_ == ServerKind::Bootp) broadcast_ = yes("Broadcast");
        logFound_ = yes("LogFound");
        logMissing_ = yes("LogMissing");
        std::string name;
        std::vector<uint8_t> data;
        for (uint32_t i = 0; key.EnumValue(i, name, nullptr, &data) == reg::ERROR_SUCCESS; ++i) {
            // A value too short to hold an address chooses nothing.
            if (!IsAdapterValueName(name) || data.size() < 4) continue;
            uint32_t address;
            std::memcpy(&address, data.data(), 4);
            for (auto& entry : entries_)
                if (entry.iface.address == address) entry.selected = true;
        }
    }
    bool any = false;
    for (const auto& entry : entries_) any = any || entry.selected;
    if (!any && !entries_.empty()) entries_.front().selected = true;
}

long SocketSetBase::SaveSelection() const {
    reg::Key key;
    long rc = reg::Key::Create(reg::HKEY_LOCAL_MACHINE, KeyPath(kind_), key);
    if (rc != reg::ERROR_SUCCESS) return rc;
    if (kind_ == ServerKind::Bootp) {
        rc = key.SetString("Broadcast", broadcast_ ? "Yes" : "No");
        if (rc != reg::ERROR_SUCCESS) return rc;
    }
    // Names first, then deletion: deleting while enumerating would skip values.
    std::vector<std::string> old;
    std::string name;
    for (uint32_t i = 0; key.EnumValue(i, name, nullptr, nullptr) == reg::ERROR_SUCCESS; ++i)
        if (IsAdapterValueName(name)) old.push_back(name);
    for (const auto& n : old) {
        rc = key.DeleteValue(n);
        if (rc != reg::ERROR_SUCCESS) return rc;
    }
    unsigned number = 0;
    for (const auto& entry : entries_) {
        if (!entry.selected) continue;
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &entry.iface.address, 4);
        rc = key.SetBinary(std::string(kAdapterPrefix) + std::to_string(number++), bytes);
        if (rc != reg::ERROR_SUCCESS) return rc;
    }
    return reg::ERROR_SUCCESS;
}

bool SocketSetBase::Start(ev::EventLoop& loop) {
    if (!LoadAddresses()) return false;
    ReadSelection();
    return OpenAll(loop);
}

int SocketSetBase::OpenOne(size_t index, uint16_t port, net::UdpSocket& socket) {
    const AdapterEntry& entry = entries_[index];
    const std::string dotted = net::Dotted(entry.iface.address);
    const netbind::BindResult r = binder_->Bind({port, net::kAnyAddress, entry.iface.name, true, true}, socket);
    if (r.error == 0) {
        reactor_->Watch(socket.fd(), POLLIN, [this, index, port](short) { OnReadable(index, port); });
        return 0;
    }
    lastError_ = r.error;
    const auto err = static_cast<unsigned>(r.error);
    switch (r.step) {
        case netbind::BindStep::Device:
        case netbind::BindStep::Bind:
            Report(Format("Error %u:\nUnable to bind socket to port %u (", err, port, dotted));
            break;
        case netbind::BindStep::Broadcast:
            Report(Format("Error %u:\nUnable to enable NETWORK broadcasts on port %u (.", err, port, dotted));
            break;
        default: Report(Format("Error %u:\nUnable to create TCP/IP socket (", err, 0, dotted)); break;
    }
    return r.error;
}

bool SocketSetBase::OpenAll(ev::EventLoop& loop) {
    reactor_ = &loop;
    bool mainOpen = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        AdapterEntry& entry = entries_[i];
        entry.sharesWith = -1;
        if (!entry.selected) continue;
        // One socket per interface and port: a second address of the same
        // interface is served by the sockets of the first.
        for (size_t j = 0; j < i; ++j) {
            const AdapterEntry& other = entries_[j];
            if (other.selected && other.sharesWith < 0 && other.iface.index == entry.iface.index &&
                (other.port67.IsOpen() || other.port4011.IsOpen())) {
                entry.sharesWith = static_cast<int>(j);
                break;
            }
        }
        if (entry.sharesWith >= 0) continue;
        if (kind_ == ServerKind::Bootp) {
            mainOpen = OpenOne(i, kBootpServerPort, entry.port67) == 0 || mainOpen;
            continue;
        }
        if (OpenOne(i, kPxeServerPort, entry.port4011) != 0) continue;
        mainOpen = true;
        if (proxy_) OpenOne(i, kBootpServerPort, entry.port67);
    }
    return mainOpen;
}

void SocketSetBase::Close() {
    for (auto& entry : entries_) {
        for (net::UdpSocket* s : {&entry.port67, &entry.port4011}) {
            if (!s->IsOpen()) continue;
            if (reactor_) reactor_->Unwatch(s->fd());
            s->Close();
        }
        entry.sharesWith = -1;
    }
}

// A socket bound to an interface receives what is sent to any address of
// it. A broadcast is the socket's own adapter's to answer; a unicast request
// belongs to the entry whose address it was sent to, among the chosen ones
// that share this socket. A request sent to an address of the interface that
// the administrator did not choose gets no answer (null).
const AdapterEntry* SocketSetBase::ReceivingAdapter(size_t index, uint32_t destination) const {
    const AdapterEntry& owner = entries_[index];
    if (destination == owner.iface.address) return &owner;
    for (const auto& entry : entries_)
        if (entry.sharesWith == static_cast<int>(index) && entry.iface.address == destination) return &entry;
    if (destination == net::kLimitedBroadcast) return &owner;
    for (const auto& [ifindex, broadcast] : broadcasts_)
        if (ifindex == owner.iface.index && broadcast == destination) return &owner;
    return nullptr;
}

// A unicast reply goes to an address that the request named: its source on
// port 4011, or the yiaddr it brought for a host entry without "ip=". Both
// can be forged. Sent to a broadcast or multicast address, or to this host
// itself, the reply comes back to this server or to its peers as a new
// request (one datagram with a forged source started a reply loop between
// two PXE servers), so such a reply is never sent.
bool SocketSetBase::MayUnicastTo(uint32_t address) const {
    const uint32_t host = ntohl(address);
    if (host == 0 || address == net::kLimitedBroadcast || (host >> 28) == 0xE || (host >> 24) == 127) return false;
    for (const auto& entry : broadcasts_)
        if (entry.second == address) return false;
    for (uint32_t own : ownAddresses_)
        if (own == address) return false;
    return true;
}

// Each wake serves what waits, up to a bound (so that one busy adapter does
// not hold the others up for long): under load several requests are queued,
// and a wait on the sockets costs about as much as a reply's own work.
void SocketSetBase::OnReadable(size_t index, uint16_t port) {
    constexpr int kPerWake = 16;
    for (int i = 0; i < kPerWake && ServeOne(index, port); ++i) {}
}

bool SocketSetBase::ServeOne(size_t index, uint16_t port) {
    if (index >= entries_.size()) return false;
    AdapterEntry& owner = entries_[index];
    net::UdpSocket& socket = port == kPxeServerPort ? owner.port4011 : owner.port67;
    if (!socket.IsOpen()) return false;

    uint8_t buffer[kPacketSize];
    net::Datagram got;
    int err = socket.RecvFrom(buffer, got);
    if (err == EAGAIN || err == EWOULDBLOCK) return false;
    // A datagram longer than the buffer is lost in part; it is refused as a
    // receive error, as the size error of the receive call always was.
    if (err == 0 && got.truncated) err = EMSGSIZE;
    if (err != 0) {
        Line(ReceiveErrorLine(err));
        return true;
    }

    const AdapterEntry* adapter = ReceivingAdapter(index, got.destAddress);
    if (adapter == nullptr) return true;

    ServerState state;
    if (hooks_.state) hooks_.state(state);
    state.broadcast = broadcast_;
    state.proxy = proxy_;
    state.hostName = hostName_;
    state.logFound = logFound_;
    state.logMissing = logMissing_;
    Datagram request{buffer, got.length, adapter->iface.address, got.peerAddress, got.peerPort};
    Outcome out;
    if (kind_ == ServerKind::Bootp) out = HandleBootpRequest(request, state);
    else if (port == kPxeServerPort) out = HandlePxeRequest(request, state);
    else out = HandleProxyRequest(request, state);

    for (const auto& line : out.lines) Line(line);
    if (hooks_.event)
        for (const auto& event : out.events) hooks_.event(event);
    if (out.reply.empty()) return true;
    // The reply's line is written once the reply has gone; a reply that is
    // refused or fails to send writes the transmit error line in its place,
    // so the log never names a client as answered that got nothing.
    if (!out.broadcast && !MayUnicastTo(out.destination)) {
        Line(TransmitErrorLine(EADDRNOTAVAIL));
        return true;
    }
    // A failed or refused neighbour entry does not stop the reply: the client
    // may already be known, or answer an ARP request itself. An address
    // outside the adapter's subnet is reached through a router, so an entry
    // for it would never be used and would only crowd the neighbour table.
    // An entry that is there already is replaced only when it says no more
    // than the new one would (see net::MaySetNeighbour);
    // the binder checks that.
    const uint32_t mask = adapter->iface.netmask;
    if (out.setNeighbour && (mask == 0 || (out.neighbourAddress & mask) == (adapter->iface.address & mask)))
        binder_->SetNeighbour(owner.iface.name, owner.iface.index, out.neighbourAddress, out.neighbourHardware);
    err = socket.SendTo(out.destination, out.destinationPort, out.reply, adapter->iface.address);
    if (err != 0) {
        lastError_ = err;
        Line(TransmitErrorLine(err));
        return true;
    }
    Line(out.replyLine);
    return true;
}

}  // namespace servers
