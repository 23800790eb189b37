// POSIX ACLs for tests, written as the kernel keeps them in the
// "system.posix_acl_access" and "system.posix_acl_default" attributes, so a
// test sets one with setxattr and needs no ACL tools on the machine.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace ovtest::acl {

enum Tag : uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
inline constexpr uint32_t kNoId = 0xFFFFFFFF;

struct Entry {
    Tag tag;
    uint16_t perm;  // 4 read, 2 write, 1 execute
    uint32_t id = kNoId;
};

// Entries in the order the kernel wants them (by tag, then id).
inline std::string Text(std::initializer_list<Entry> entries) {
    const uint32_t version = 2;
    std::string out(reinterpret_cast<const char*>(&version), 4);
    for (const Entry& e : entries) {
        char b[8];
        const uint16_t tag = e.tag;
        std::memcpy(b, &tag, 2);
        std::memcpy(b + 2, &e.perm, 2);
        std::memcpy(b + 4, &e.id, 4);
        out.append(b, 8);
    }
    return out;
}

}  // namespace ovtest::acl
