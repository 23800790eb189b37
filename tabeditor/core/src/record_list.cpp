/*
 * Keeps boot records packed in a pool and works with them by row: index_ holds the pool handle of
 * each of the first count_ rows. Append, Replace and Delete end in Changed, so the owning
 * document's title follows, while sorting only permutes handles. Field and GetIp read single
 * values straight from the packed bytes, which spares comparing and searching a full unpack.
 * Outside PXE mode, adding a host may draw on the number allocation at the end, where 0 means none
 * is left.
 */
#include "tabeditor/record_list.h"

#include "tabeditor/editor_doc.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace tabeditor {

namespace {
constexpr int kCapacityStep = 100;
const EditorSettings kDefaultSettings{};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int CompareBytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}  // namespace

// Only A to Z fold, and bytes compare unsigned. When one name begins the other, the shorter comes
// first: "pc" before "pc1".
int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

CRecordList::CRecordList(std::string name) : name_(std::move(name)), index_(kCapacityStep, 0) {}

EditorUi* CRecordList::ui() const { return owner_ ? owner_->ui() : nullptr; }

const EditorSettings& CRecordList::settings() const { return owner_ ? owner_->settings() : kDefaultSettings; }

void CRecordList::Changed() {
    modified_ = true;
    if (owner_) owner_->RefreshTitle();
}

void CRecordList::Clear() {
    count_ = 0;
    // The reset voids the handles without freeing them one by one, so index_ has to be emptied
    // along with it.
    pool_.Reset();
    std::fill(index_.begin(), index_.end(), 0);
    modified_ = false;
}

int CRecordList::Append(const BootRecord& record) {
    pool_.SetUi(ui());
    if (count_ == capacity()) index_.resize(index_.size() + kCapacityStep, 0);
    index_[count_] = pool_.Store(record.Pack());
    ++count_;
    Changed();
    return count_ - 1;
}

// The row stays but its handle may change. Freeing first puts the old block at the head of the
// free list, where Store tries it first for a strictly shorter record.
bool CRecordList::Replace(int index, const BootRecord& record) {
    if (!Valid(index)) return false;
    pool_.SetUi(ui());
    pool_.Free(index_[index]);
    index_[index] = pool_.Store(record.Pack());
    Changed();
    return true;
}

bool CRecordList::Delete(int index) {
    if (!Valid(index)) return false;
    pool_.Free(index_[index]);
    // Closes the gap so the used handles stay contiguous and in order: deleting row 1 of {a, b, c}
    // leaves {a, c, 0}. Later rows move down by one.
    std::copy(index_.begin() + index + 1, index_.begin() + count_, index_.begin() + index);
    --count_;
    index_[count_] = 0;
    Changed();
    return true;
}

bool CRecordList::Unpack(int index, BootRecord& record) const {
    // Cleared first, so a bad index leaves a blank record; At relies on this, as it ignores the
    // result.
    record.Clear();
    if (!Valid(index)) return false;
    std::string packed;
    pool_.Read(index_[index], packed);
    return record.Unpack(packed);
}

BootRecord CRecordList::At(int index) const {
    BootRecord r;
    Unpack(index, r);
    return r;
}

// Packed fields end in a NUL, so field 2 starts after the second one. The view points into the
// pool and must not be kept across a change to the list; GetName and GetNode return copies.
std::string_view CRecordList::Field(int index, int field) const {
    if (!Valid(index)) return {};
    std::string_view data = pool_.View(index_[index]);
    for (int f = 0; f < field; ++f) {
        size_t nul = data.find('\0');
        if (nul == std::string_view::npos) return {};
        data.remove_prefix(nul + 1);
    }
    return data.substr(0, data.find('\0'));
}

std::string CRecordList::GetName(int index) const { return std::string(Field(index, 0)); }
std::string CRecordList::GetNode(int index) const { return std::string(Field(index, 1)); }

uint32_t CRecordList::GetIp(int index) const {
    if (!Valid(index)) return 0;
    std::string_view data = pool_.View(index_[index]);
    size_t pos = 0;
    // The number sits behind six NUL-ended strings, low byte first: 0A 02 00 C0 gives 0xC000020A,
    // which is 192.0.2.10. Data that ends too early reads as 0, the same as a host without a
    // number.
    for (int f = 0; f < 6; ++f) {
        size_t nul = data.find('\0', pos);
        if (nul == std::string_view::npos) return 0;
        pos = nul + 1;
    }
    if (data.size() - pos < 4) return 0;
    uint32_t ip = 0;
    for (int i = 0; i < 4; ++i) ip |= static_cast<uint32_t>(static_cast<uint8_t>(data[pos + i])) << (8 * i);
    return ip;
}

int CRecordList::Compare(int i, int j, int column) const {
    switch (column) {
    case 0: return CompareNoCase(Field(i, 0), Field(j, 0));
    case 1: return CompareBytes(PaddedNode(Field(i, 1)), PaddedNode(Field(j, 1)));
    case 2: {
        uint32_t a = GetIp(i), b = GetIp(j);
        return a > b ? 1 : (a < b ? -1 : 0);
    }
    case 3: return CompareNoCase(Field(i, 2), Field(j, 2));
    case 4: return CompareNoCase(Field(i, 3), Field(j, 3));
    case 5: return CompareNoCase(Field(i, 5), Field(j, 5));
    default: return 0;
    }
}

int CTemplateList::Compare(int i, int j, int column) const {
    switch (column) {
    case 0: return CompareNoCase(Field(i, 0), Field(j, 0));
    case 1: return CompareBytes(Field(i, 4), Field(j, 4));
    case 2: return CompareBytes(Field(i, 5), Field(j, 5));
    default: return 0;
    }
}

// A stable merge sort of the positions: entries that compare equal keep
// their order, so sorting by template after sorting by name gives names in
// order within each template. A partitioning quicksort goes quadratic on
// columns where most entries are equal (an empty description, one template),
// which froze the list for seconds at 10,000 hosts.
void CRecordList::Sort(int column, bool descending) {
    if (count_ < 2) return;
    std::vector<int> order(static_cast<size_t>(count_));
    std::iota(order.begin(), order.end(), 0);
    // Compare reads index_, which stays as it is until the sort is done.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int c = Compare(a, b, column);
        // Swapping the test instead of reversing the result keeps equal entries in their old order
        // in a descending sort too.
        return descending ? c > 0 : c < 0;
    });
    // order[i] is the old row that moves to row i. Without the copy, handles still to be read
    // would be overwritten.
    std::vector<uint32_t> before(index_.begin(), index_.begin() + count_);
    for (size_t i = 0; i < order.size(); ++i) index_[i] = before[static_cast<size_t>(order[i])];
}

int CRecordList::FindName(std::string_view name) const {
    for (int i = 0; i < count_; ++i)
        if (CompareNoCase(Field(i, 0), name) == 0) return i;
    return -1;
}

int CRecordList::FindNode(std::string_view node) const {
    std::string want = PaddedNode(node);
    for (int i = 0; i < count_; ++i)
        if (PaddedNode(Field(i, 1)) == want) return i;
    return -1;
}

int CRecordList::FindIp(uint32_t ip) const {
    for (int i = 0; i < count_; ++i)
        if (GetIp(i) == ip) return i;
    return -1;
}

bool CRecordList::EditDialog(BootRecord& record) {
    EditorUi* u = ui();
    return u && u->EditHost(record);
}

// Proposes a number in record.ip, then lets the dialog change the record. Returns the new row, or
// -1 when the dialog is cancelled, there is no UI or the numbers ran out.
int CRecordList::Add(BootRecord& record) {
    const EditorSettings& s = settings();
    // In PXE mode hosts carry no IP number, so none is handed out.
    if (!s.pxe) {
        if (count_ == 0) {
            if (s.ip != 0 && s.ip != 0xFFFFFFFF) record.ip = s.ip;
        } else if (BaseIp() == 0xFFFFFFFF) {
            // No host has a number and no starting number is set: there is
            // nothing to count from, so the new host starts without one.
            record.ip = 0;
        } else {
            // The cases with nothing to count from are dealt with above, so 0 here means that the
            // numbers ran out.
            uint32_t ip = NextFreeIp();
            if (ip == 0) {
                if (EditorUi* u = ui())
                    u->Message("Error: Can not add a new host.\n\nThere are no more IP numbers available for "
                               "the current IP class.",
                               MsgIcon::Error, 0, kProgramName);
                return -1;
            }
            record.ip = ip;
        }
    }
    if (!EditDialog(record)) return -1;
    return Append(record);
}

int CRecordList::Edit(int index) {
    BootRecord work;
    if (!Unpack(index, work)) return -1;
    if (!EditDialog(work)) return -1;
    Replace(index, work);
    return index;
}

int CTemplateList::Add(BootRecord& record) {
    EditorUi* u = ui();
    if (!u || !u->EditTemplate(record)) return -1;
    return Append(record);
}

int CTemplateList::Edit(int index) {
    BootRecord work;
    if (!Unpack(index, work)) return -1;
    EditorUi* u = ui();
    if (!u || !u->EditTemplate(work)) return -1;
    Replace(index, work);
    return index;
}

// ---- IP number allocation ----

IpClass ClassOf(uint32_t ip) {
    uint32_t first = ip >> 24;
    if (first >= 192 && first <= 223) return IpClass::C;
    if (first >= 128 && first <= 191) return IpClass::B;
    return IpClass::A;
}

uint32_t NextIpAddress(uint32_t ip) {
    if (ClassOf(ip) == IpClass::C && (ip & 0xFF) == 254) return 0;
    uint32_t p1 = ip >> 24, p2 = (ip >> 16) & 0xFF, p3 = (ip >> 8) & 0xFF, p4 = (ip & 0xFF) + 1;
    // A part that reaches 255 (the broadcast value) becomes 0 and carries on
    // into the part before it, also when the carry itself made it 256.
    if (p4 >= 255) p4 = 0, ++p3;
    if (p3 >= 255) p3 = 0, ++p2;
    if (p2 >= 255) p2 = 0, ++p1;
    if (p1 > 255) return 0;  // past 255.254.254.254: no numbers left
    return (p1 << 24) | (p2 << 16) | (p3 << 8) | p4;
}

// A configured starting number wins; otherwise the lowest number among the hosts is the base.
// Without either, 0 means an empty list and 0xFFFFFFFF means hosts of which none has a number.
uint32_t CRecordList::BaseIp() const {
    if (settings().ip != 0) return settings().ip;
    if (count_ == 0) return 0;
    uint32_t lowest = 0;
    for (int i = 0; i < count_; ++i) {
        uint32_t ip = GetIp(i);
        if (ip != 0 && (lowest == 0 || ip < lowest)) lowest = ip;
    }
    return lowest == 0 ? 0xFFFFFFFF : lowest;
}

uint32_t CRecordList::NextFreeIp() const {
    uint32_t a = BaseIp();
    // 255.255.255.255 is the limited broadcast address, never a host's; it
    // is also what BaseIp gives when there is nothing to count from.
    if (a == 0xFFFFFFFF) return 0;
    if (count_ == 0) return a;
    std::unordered_set<uint32_t> used;
    used.reserve(static_cast<size_t>(count_) * 2);
    for (int i = 0; i < count_; ++i) used.insert(GetIp(i));
    while (used.count(a)) {
        a = NextIpAddress(a);
        if (a == 0) return 0;
    }
    return a;
}

bool CRecordList::ReassignIps(uint32_t start, const std::vector<int>& rows) {
    // The whole renumbering is worked out first and applied only when every
    // host gets a number, so running out leaves the list as it was.
    std::vector<std::pair<int, uint32_t>> plan;
    bool ok = start != 0 && start != 0xFFFFFFFF;
    uint32_t a = start;
    if (ok && rows.empty()) {
        for (int i = 0; i < count_ && ok; ++i) {
            // The first host gets start itself. Numbers in use need no check here, because the
            // whole list is being renumbered.
            if (i > 0 && (a = NextIpAddress(a)) == 0) ok = false;
            else plan.emplace_back(i, a);
        }
    } else if (ok) {
        // Counts holders instead of just marking a number as used, because several hosts may share
        // one and it is free only at zero.
        std::unordered_map<uint32_t, int> holders;
        for (int i = 0; i < count_; ++i) ++holders[GetIp(i)];
        std::unordered_set<int> seen;
        for (int row : rows) {
            // Skips bad rows and repeats; a repeated row would take its old number off the count
            // twice.
            if (!Valid(row) || !seen.insert(row).second) continue;
            if (!plan.empty() && (a = NextIpAddress(a)) == 0) { ok = false; break; }
            while (ok && holders[a] > 0)
                if ((a = NextIpAddress(a)) == 0) ok = false;
            if (!ok) break;
            --holders[GetIp(row)];
            ++holders[a];
            plan.emplace_back(row, a);
        }
    }
    if (!ok) {
        if (EditorUi* u = ui())
            u->Message("Error: Unable to reassign all hosts.\nThere are no available IP numbers remaining.\n\n"
                       "0 hosts have been reassigned.",
                       MsgIcon::Error, 0, kProgramName);
        return false;
    }
    for (auto [row, ip] : plan) {
        BootRecord r;
        Unpack(row, r);
        r.ip = ip;
        Replace(row, r);
    }
    return true;
}

}  // namespace tabeditor
