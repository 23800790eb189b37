/*
 * Hands out byte blocks from one growing buffer, each named by its offset and led by a header of
 * magic, length and link. Store reuses a freed block or cuts a new one at the top, Read and View
 * give the bytes back, and Free puts a block on the free list. The link word has two uses: the
 * next free block, or 0 at the end of a stored record.
 */
#include "tabeditor/record_list.h"

#include <cstring>
#include <new>

namespace tabeditor {

uint32_t CRecordPool::Get32(uint64_t offset) const {
    const uint8_t* p = mem_.data() + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void CRecordPool::Put32(uint64_t offset, uint32_t value) {
    uint8_t* p = mem_.data() + offset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void CRecordPool::WriteTopHeader() {
    Put32(top_, kMagic);
    Put32(top_ + 4, 0xFFFF);
    Put32(top_ + 8, 0);
}

void CRecordPool::Corrupt(int which) const {
    if (ui_) ui_->Message("Memory chain corrupt. (" + std::to_string(which) + ")", MsgIcon::Error, 0, "Error");
}

void CRecordPool::Reset() {
    mem_.assign(kInitialSize, 0);
    freeList_ = kNone;
    top_ = 0;
    WriteTopHeader();
}

uint32_t CRecordPool::Store(std::string_view data) {
    const uint64_t length = data.size();
    // First fit from the free list: a freed block takes data strictly
    // shorter than what it last held. The walk is bounded so that a damaged
    // chain cannot loop.
    uint32_t prev = kNone;
    // Blocks start at least 20 bytes apart, so a sound chain has fewer links than this.
    uint64_t hops = mem_.size() / 16 + 1;
    for (uint32_t cur = freeList_; cur != kNone && HeaderFits(cur) && hops-- > 0;) {
        uint32_t next = Get32(cur + 8);
        if (Get32(cur) != kMagic) {
            Corrupt(1);
        } else if (Get32(cur + 4) > length && cur + kHeader + uint64_t(Get32(cur + 4)) <= mem_.size()) {
            if (prev == kNone)
                freeList_ = next;
            else
                Put32(prev + 8, next);
            Put32(cur + 4, static_cast<uint32_t>(length));
            // Without this, Read would follow the old link into the free list.
            Put32(cur + 8, 0);
            if (length) std::memcpy(mem_.data() + cur + kHeader, data.data(), length);
            return cur;
        }
        prev = cur;
        cur = next;
    }

    // A new block at the top; grow until the block, the gap behind it and the
    // next top header fit, however long the record is.
    uint64_t newTop = ((top_ + length + 16) & ~uint64_t(3)) + 4;
    uint64_t size = mem_.size();
    while (top_ + length + 37 > size || newTop + kHeader > size)
        size += length <= 8192 ? 8192 : length + 1024;
    // Thrown before the buffer or top_ changes, so the pool stays as it was.
    if (size > 0xFFFFFFF0u) throw std::bad_alloc();  // offsets are 32-bit handles
    mem_.resize(size, 0);

    // The magic is already here, written by WriteTopHeader when this offset became the top.
    uint32_t handle = top_;
    Put32(handle + 4, static_cast<uint32_t>(length));
    Put32(handle + 8, 0);
    if (length) std::memcpy(mem_.data() + handle + kHeader, data.data(), length);
    // A multiple of 4 past the data: with top_ 0 and length 10, 26 rounds down to 24, plus 4 gives
    // 28.
    top_ = static_cast<uint32_t>(newTop);
    WriteTopHeader();
    return handle;
}

uint32_t CRecordPool::Read(uint32_t handle, std::string& out) const {
    uint32_t total = 0;
    uint64_t hops = mem_.size() / 16 + 1;
    for (uint32_t cur = handle; HeaderFits(cur) && hops-- > 0;) {
        if (Get32(cur) != kMagic) Corrupt(2);
        uint64_t length = Get32(cur + 4);
        if (cur + kHeader + length > mem_.size()) break;
        out.append(reinterpret_cast<const char*>(mem_.data()) + cur + kHeader, length);
        total += static_cast<uint32_t>(length);
        uint32_t next = Get32(cur + 8);
        if (next == 0) break;
        cur = next;
    }
    return total;
}

// Looks at one block without following links, which suffices because Store writes a record as a
// single block. The view dies when the buffer is resized or reset.
std::string_view CRecordPool::View(uint32_t handle) const {
    if (!HeaderFits(handle)) return {};
    uint64_t length = Get32(handle + 4);
    if (handle + kHeader + length > mem_.size()) return {};
    return {reinterpret_cast<const char*>(mem_.data()) + handle + kHeader, static_cast<size_t>(length)};
}

void CRecordPool::Free(uint32_t handle) {
    if (!HeaderFits(handle) || handle >= top_) return;
    uint64_t length = Get32(handle + 4);
    if (handle + kHeader + length <= mem_.size())
        std::memset(mem_.data() + handle + kHeader, 0xFF, length);
    // Magic and length stay in place, since Store checks both before it reuses the block.
    Put32(handle + 8, freeList_);
    freeList_ = handle;
}

}  // namespace tabeditor
