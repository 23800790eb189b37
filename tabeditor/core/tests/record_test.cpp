/*
 * Checks the building blocks below the lists: reading IP texts, turning options into edit lines
 * and back, packing a record into bytes, and the pool that stores such bytes. A packed record is
 * six NUL-ended strings followed by the IP number. The pool hands out a handle for stored data,
 * and freed blocks can be used again by shorter data.
 */
#include "tabeditor/boot_record.h"
#include "tabeditor/record_list.h"

#include <gtest/gtest.h>

using namespace tabeditor;

TEST(BootRecord, ParseIpText) {
    struct Case {
        const char* text;
        const char* want;  // nullptr: invalid
    } cases[] = {
        {"10.0.0.5", "10.0.0.5"},   {"10.0.0.5.7", "10.0.0.5"}, {"10..0.5", "10.0.0.5"},
        {" 10.+1.0.5", "10.1.0.5"}, {"1.2.3.4x", "1.2.3.4"},    {"255.255.255.255", "255.255.255.255"},
        {"10.0.0.256", nullptr},    {"10.0.0", nullptr},        {"-1.0.0.1", nullptr},
        {"0.0.0.0", nullptr},       {"1234567890123456", nullptr}, {"10", nullptr},
        {"", nullptr},              {"010.000.000.0016", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BootRecord r;
        // A mark that no test text yields, so a write on failure would show.
        r.ip = 77;
        uint32_t v = r.ParseIpText(c.text);
        if (!c.want) {
            EXPECT_EQ(v, 0u);
            EXPECT_EQ(r.ip, 77u) << "an invalid text leaves the number alone";
        } else {
            EXPECT_EQ(BootRecord::FormatIp(v), c.want);
            EXPECT_EQ(r.ip, v);
        }
    }
    // The first part goes into the highest byte, so numbers compare in the order of their parts.
    EXPECT_EQ(BootRecord::ParseIp("10.0.0.5"), (10u << 24) + 5);
}

TEST(BootRecord, OptionsAndLines) {
    BootRecord r;
    r.LinesToOptions(" \r\n  ds=10.0.0.1\r\n\r\ngw=10.0.0.2\r\n ");
    EXPECT_EQ(r.options, "ds=10.0.0.1:gw=10.0.0.2");
    EXPECT_EQ(r.OptionsToLines(), "ds=10.0.0.1\r\ngw=10.0.0.2");
    // A colon already in the text separates options like a line break does, and empty pieces are
    // dropped.
    r.LinesToOptions("a\n  b::c");
    EXPECT_EQ(r.options, "a:b:c");
    r.LinesToOptions("");
    EXPECT_EQ(r.options, "");
}

TEST(BootRecord, PackUnpack) {
    BootRecord empty;
    // Six empty strings leave their six NULs, and the number adds four bytes.
    EXPECT_EQ(empty.Pack(), std::string(10, '\0'));

    BootRecord r{"pc1", "0000E8123456", 0x0A000005, "dos.img", "lab", "ds=1.2.3.4:hn", "# one\n# two"};
    std::string packed = r.Pack();
    // The text lengths add up to 49; six NULs and four number bytes make 59.
    EXPECT_EQ(packed.size(), 3 + 12 + 7 + 3 + 13 + 11 + 10u);
    // The number is packed last, lowest byte first.
    EXPECT_EQ(packed.substr(packed.size() - 4), std::string("\x05\x00\x00\x0a", 4));
    BootRecord back;
    ASSERT_TRUE(back.Unpack(packed));
    EXPECT_EQ(back, r);

    // Nothing at all, six strings with only three number bytes, and a string without its NUL. Each
    // failure must also clear the record, which still holds the good one at first.
    for (std::string_view bad : {std::string_view(""), std::string_view("a\0b\0c\0d\0e\0f\0\1\2\3", 15),
                                 std::string_view("abc", 3)}) {
        EXPECT_FALSE(back.Unpack(bad));
        EXPECT_EQ(back, BootRecord{});
    }
}

TEST(BootRecord, PaddedNode) {
    EXPECT_EQ(PaddedNode("E8123456"), "0000E8123456");
    EXPECT_EQ(PaddedNode(""), "000000000000");
    // Longer addresses are cut to their first twelve digits.
    EXPECT_EQ(PaddedNode("0000E8123456FF"), "0000E8123456");
}

TEST(BootRecord, CommentForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a", "#a"},
        {"# a", "# a"},
        {"a\n", "#a\n"},           // a final line break adds no "#" line
        {"\n", "#\n"},
        {"a\r\n\r\nb", "#a\n#\n#b"},  // CRs go, empty lines become "#"
        {"#a\n#b\n\n", "#a\n#b\n#\n"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(CommentForm(in), want) << in;
}

TEST(RecordPool, BlockLayoutAndReuse) {
    CRecordPool pool;
    std::string ten(10, '\0');
    EXPECT_EQ(pool.Store(ten), 0u);
    EXPECT_EQ(pool.top(), 28u);
    uint32_t b = pool.Store("0123456789abcdef");
    // Handles are offsets: the second block starts where the top stood after the first.
    EXPECT_EQ(b, 28u);

    // A freed block takes only data strictly shorter than it held.
    pool.Free(b);
    uint32_t same = pool.Store("fedcba9876543210");
    EXPECT_NE(same, b);
    pool.Free(same);
    // Both blocks are free now and would fit; the one freed last is taken.
    EXPECT_EQ(pool.Store("short"), same);
    std::string out;
    // The length is that of the new data, not of the larger block it sits in.
    EXPECT_EQ(pool.Read(same, out), 5u);
    EXPECT_EQ(out, "short");

    // Out-of-range handles read nothing.
    out.clear();
    EXPECT_EQ(pool.Read(0xFFFFFF00u, out), 0u);
    EXPECT_TRUE(out.empty());
}

TEST(RecordPool, LongRecordsNeverOverflow) {
    CRecordPool pool;
    // Lengths around the growth step, placed near the end of the area.
    for (size_t len : {8100u, 8170u, 8192u, 8193u, 40000u, 1u}) {
        std::string data(len, 'x');
        // A different last byte reveals a record whose tail was cut off.
        data.back() = 'y';
        uint32_t h = pool.Store(data);
        std::string out;
        pool.Read(h, out);
        EXPECT_EQ(out, data) << len;
        // Nothing is freed, so the top moves on with each length, and at least 12 bytes must
        // remain behind it after every store.
        EXPECT_LE(pool.top() + 12u, pool.size());
    }
}
