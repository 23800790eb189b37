// Reading the current neighbour (ARP) entry before the boot servers set one.
#pragma once
#include <array>
#include <cstdint>

namespace servers {

// Whether a neighbour entry for `address` (network order) on the interface
// with index `ifindex` may be set to `mac`. It may when there is no entry or
// the entry holds no hardware address yet (still resolving, or failed), or
// when it is a learnt entry for the same hardware address. It may not replace
// an entry that the administrator made static (permanent or "noarp"), nor a
// learnt one that names another hardware address: that host holds the
// address now. When the entry cannot be read, the answer is no.
// The entry is read through a route netlink socket that each calling thread
// keeps open for its life, in the network namespace it had at the first call.
bool MaySetNeighbour(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac);

}  // namespace servers
