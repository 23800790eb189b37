// The record store: packed records in a pool of blocks, and the two lists
// of the document (hosts and templates) with their sorts, finds and the IP
// number allocation of the host list.
#pragma once
#include "tabeditor/boot_record.h"
#include "tabeditor/editor_ui.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabeditor {

class CEditorDoc;

// Blocks inside one growable memory area. A block's offset is its handle and
// stays valid when the area grows. Every block starts with a 12-byte header
// {magic 0x3412, length, next} (32-bit, little-endian) followed by its data.
class CRecordPool {
public:
    static constexpr uint32_t kMagic = 0x3412;
    static constexpr uint32_t kInitialSize = 8192;
    static constexpr uint32_t kHeader = 12;

    CRecordPool() { Reset(); }

    void Reset();
    uint32_t Store(std::string_view data);
    // Appends the data of the block chain at handle to out; returns the
    // total length. A handle outside the pool reads nothing.
    uint32_t Read(uint32_t handle, std::string& out) const;
    // The block's data in place (no copy), valid until the next Store or Reset.
    std::string_view View(uint32_t handle) const;
    void Free(uint32_t handle);

    uint32_t size() const { return static_cast<uint32_t>(mem_.size()); }
    uint32_t top() const { return top_; }
    void SetUi(EditorUi* ui) { ui_ = ui; }

private:
    uint32_t Get32(uint64_t offset) const;
    void Put32(uint64_t offset, uint32_t value);
    bool HeaderFits(uint64_t offset) const { return offset + kHeader <= mem_.size(); }
    void WriteTopHeader();
    void Corrupt(int which) const;

    std::vector<uint8_t> mem_;
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    uint32_t freeList_ = kNone;
    uint32_t top_ = 0;
    EditorUi* ui_ = nullptr;
};

// The host list; CTemplateList below is the template list.
class CRecordList {
public:
    explicit CRecordList(std::string name = "Hosts");
    virtual ~CRecordList() = default;
    CRecordList(const CRecordList&) = delete;
    CRecordList& operator=(const CRecordList&) = delete;

    // The interactive operations: Add and Edit open the edit sheet.
    virtual int Add(BootRecord& record);
    virtual int Edit(int index);
    virtual bool EditDialog(BootRecord& record);
    virtual int Compare(int i, int j, int column) const;

    void SetOwner(CEditorDoc* owner) { owner_ = owner; }
    CEditorDoc* owner() const { return owner_; }
    const std::string& name() const { return name_; }
    int count() const { return count_; }
    int capacity() const { return static_cast<int>(index_.size()); }
    bool modified() const { return modified_; }
    void SetModified(bool flag) { modified_ = flag; }

    void Clear();
    int Append(const BootRecord& record);
    bool Replace(int index, const BootRecord& record);
    bool Delete(int index);
    bool Unpack(int index, BootRecord& record) const;
    BootRecord At(int index) const;
    std::string GetName(int index) const;
    std::string GetNode(int index) const;
    uint32_t GetIp(int index) const;

    void Sort(int column, bool descending);
    int FindName(std::string_view name) const;
    int FindNode(std::string_view node) const;  // compares padded node addresses
    int FindIp(uint32_t ip) const;

    // IP number allocation over the host list.
    uint32_t BaseIp() const;
    uint32_t NextFreeIp() const;
    // Renumbers the hosts at the given rows, in the given order, from start
    // on; no rows: every host in list order. Either every host gets its
    // number or, when the numbers run out, nothing changes (false).
    bool ReassignIps(uint32_t start, const std::vector<int>& rows);

    const CRecordPool& pool() const { return pool_; }

protected:
    EditorUi* ui() const;
    const EditorSettings& settings() const;
    bool Valid(int index) const { return index >= 0 && index < count_; }
    // One packed field of an entry in place, without unpacking the record:
    // 0 name, 1 node, 2 image, 3 template, 4 options, 5 description.
    std::string_view Field(int index, int field) const;
    void Changed();

private:
    CEditorDoc* owner_ = nullptr;
    std::string name_;
    int count_ = 0;
    bool modified_ = false;
    CRecordPool pool_;
    std::vector<uint32_t> index_;
};

class CTemplateList : public CRecordList {
public:
    explicit CTemplateList(std::string name = "Templates") : CRecordList(std::move(name)) {}
    int Add(BootRecord& record) override;
    int Edit(int index) override;
    int Compare(int i, int j, int column) const override;
};

// The next IP number: 255 never appears in the second, third or fourth part,
// so a part that reaches 255 becomes 0 and carries into the part before it.
// 0 when the number is the last one of a class C network (x.y.z.254) or the
// numbering runs past 255.254.254.254.
uint32_t NextIpAddress(uint32_t ip);

enum class IpClass { A, B, C };
IpClass ClassOf(uint32_t ip);

// Text comparison ignoring ASCII letter case, as the list sorts by name.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace tabeditor
