/*
 * Checks the rules behind the two lists without opening a window: which columns a view has, how
 * header clicks and menu commands choose the sort, when a stored layout is accepted, and what
 * happens to rows on deletion. Much of it turns on PXE mode, which drops the IP column but keeps
 * the sort field numbers, so a column and its field can differ. Most checks are tables of cases
 * run through ViewRules; the last test covers free functions that work on row numbers and names.
 */
#include "view_rules.h"

#include <gtest/gtest.h>

using namespace tabeditor;

namespace {

// Joins title and width, as in Name:100, so one comparison covers titles, widths, order and the
// number of columns.
std::vector<std::string> Titles(const ViewRules& rules) {
    std::vector<std::string> titles;
    for (const ViewColumn& c : rules.columns()) titles.push_back(c.title + std::string(":") + std::to_string(c.width));
    return titles;
}

TEST(ViewRules, ColumnsByViewAndMode) {
    EXPECT_EQ(Titles(ViewRules(ListKind::Hosts, false)),
              (std::vector<std::string>{"Name:100", "Address:110", "IP:125", "Image:100", "Template:100",
                                        "Description:225"}));
    EXPECT_EQ(Titles(ViewRules(ListKind::Hosts, true)),
              (std::vector<std::string>{"Name:100", "Address:110", "Image:100", "Template:100", "Description:225"}));
    EXPECT_EQ(Titles(ViewRules(ListKind::Templates, false)),
              (std::vector<std::string>{"Name:100", "Options:225", "Description:225"}));

    // The IP number is held with its first part in the highest byte: C0, A8, 00, 01 are 192, 168,
    // 0, 1. The same record goes through three views, and its options text appears in the
    // templates view alone.
    BootRecord host{"pc1", "0000E8123456", 0xC0A80001, "boot.img", "t1", "opt", "#d"};
    EXPECT_EQ(ViewRules(ListKind::Hosts, false).RowTexts(host),
              (std::vector<std::string>{"pc1", "0000E8123456", "192.168.0.1", "boot.img", "t1", "#d"}));
    EXPECT_EQ(ViewRules(ListKind::Hosts, true).RowTexts(host),
              (std::vector<std::string>{"pc1", "0000E8123456", "boot.img", "t1", "#d"}));
    EXPECT_EQ(ViewRules(ListKind::Templates, false).RowTexts(host), (std::vector<std::string>{"pc1", "opt", "#d"}));
}

TEST(ViewRules, HeaderClicksAndSortFields) {
    struct Case {
        ListKind kind;
        bool pxe;
        // View columns in the order clicked, applied to fresh rules for each case. The expected
        // field and arrow column describe the state after the last click.
        std::vector<int> clicks;
        int field;
        bool descending;
        int arrowColumn;
    };
    const Case cases[] = {
        {ListKind::Hosts, false, {1}, 1, false, 1},
        {ListKind::Hosts, false, {1, 1}, 1, true, 1},        // the same column again reverses
        {ListKind::Hosts, false, {1, 1, 1}, 1, false, 1},
        {ListKind::Hosts, false, {1, 1, 0}, 0, false, 0},    // another column starts ascending
        {ListKind::Hosts, false, {2}, 2, false, 2},
        {ListKind::Hosts, true, {2}, 3, false, 2},           // PXE: "Image" is the third column
        {ListKind::Hosts, true, {4, 4}, 5, true, 4},
        {ListKind::Templates, false, {2}, 2, false, 2},
    };
    for (const Case& c : cases) {
        ViewRules rules(c.kind, c.pxe);
        for (int column : c.clicks) rules.HeaderClicked(column);
        EXPECT_EQ(rules.sortField(), c.field);
        EXPECT_EQ(rules.descending(), c.descending);
        // Maps the field back to a column for the arrow. In PXE mode field 5 gives column 4, the
        // reverse of what the click did.
        EXPECT_EQ(rules.ColumnOfSortField(rules.sortField()), c.arrowColumn);
    }
}

TEST(ViewRules, SortMenus) {
    ViewRules pxe(ListKind::Hosts, true), bootp(ListKind::Hosts, false);
    std::vector<SortCommand> commands = pxe.SortCommands();
    // Six commands although PXE mode has five columns: the IP command stays in the menu and is
    // disabled instead of removed.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_STREQ(commands[2].text, "I&P Number");
    EXPECT_EQ(commands[2].id, 32784);
    EXPECT_FALSE(pxe.SortFieldEnabled(2));
    EXPECT_TRUE(bootp.SortFieldEnabled(2));
    for (int field : {0, 1, 3, 4, 5}) EXPECT_TRUE(pxe.SortFieldEnabled(field));

    ViewRules templates(ListKind::Templates, false);
    ASSERT_EQ(templates.SortCommands().size(), 3u);
    // The same id sorts hosts by IP number and templates by their third column, so an id has a
    // meaning only together with its view.
    EXPECT_EQ(templates.SortCommands()[2].id, 32784);
    EXPECT_EQ(templates.SortCommands()[2].sortField, 2);

    pxe.SortBy(2, true);  // the IP number has no column in PXE mode
    // A field without a column falls back to the name, even when it is asked for directly.
    EXPECT_EQ(pxe.sortField(), 0);
}

TEST(ViewRules, StoredLayoutIsUsedOnlyWhereItFits) {
    ViewRules bootp(ListKind::Hosts, false), pxe(ListKind::Hosts, true), templates(ListKind::Templates, false);
    const std::vector<int> bootpDefault{100, 110, 125, 100, 100, 225};
    struct Case {
        const ViewRules* rules;
        const char* order;
        const char* widths;
        int32_t sort;
        std::vector<int> wantOrder;
        std::vector<int> wantWidths;
        int wantSort;
    };
    // An order must begin with each column exactly once, and extra entries after that are ignored.
    // For PXE, 0 1 5 2 3 fails because there is no column 5. Widths must match the number of
    // columns and be above zero. A leading space or a letter also spoils a list. A sort field that
    // the view lacks becomes 0.
    const Case cases[] = {
        {&bootp, "", "", 0, {0, 1, 2, 3, 4, 5}, bootpDefault, 0},
        {&bootp, "2 0 1 3 4 5", "50 60 70 80 90 99", 3, {2, 0, 1, 3, 4, 5}, {50, 60, 70, 80, 90, 99}, 3},
        // Stored in BOOTP mode, read in PXE mode: the order's first five
        // entries still form the five columns; six widths do not fit five.
        {&pxe, "2 0 1 3 4 5", "50 60 70 80 90 99", 3, {2, 0, 1, 3, 4}, {100, 110, 100, 100, 225}, 3},
        {&pxe, "0 1 5 2 3 4", "", 2, {0, 1, 2, 3, 4}, {100, 110, 100, 100, 225}, 0},
        {&bootp, "0 1 2", "1 2 3", 9, {0, 1, 2, 3, 4, 5}, bootpDefault, 0},  // too short; sort 9 is 0
        {&bootp, "0 0 1 2 3 4", "100 100 100 100 100 0", -1, {0, 1, 2, 3, 4, 5}, bootpDefault, 0},
        {&bootp, " 1 0 2 3 4 5", "x 1 2 3 4 5", 6, {0, 1, 2, 3, 4, 5}, bootpDefault, 0},
        {&templates, "2 1 0", "10 20 30", 2, {2, 1, 0}, {10, 20, 30}, 2},
        {&templates, "2 1 0 3", "10 20 30 40", 3, {2, 1, 0}, {100, 225, 225}, 0},
    };
    for (const Case& c : cases) {
        // Order, widths and sort field are judged separately, so one that does not fit leaves the
        // others in use. In the last case the order is kept while the four widths are refused.
        ColumnLayout layout = c.rules->LoadLayout(c.order, c.widths, c.sort);
        EXPECT_EQ(layout.order, c.wantOrder) << c.order;
        EXPECT_EQ(layout.widths, c.wantWidths) << c.widths;
        EXPECT_EQ(layout.sortField, c.wantSort) << c.sort;
    }
    // Writes the form that LoadLayout reads: numbers with single spaces between them and none in
    // front.
    EXPECT_EQ(ViewRules::FormatNumbers({2, 0, 1}), "2 0 1");
}

// Deletion goes from the lowest row up, and each index is lowered by the number already deleted:
// 1, 3, 4 become 1, 3 - 1 = 2 and 4 - 2 = 2. The order in which the rows are given does not
// matter.
TEST(ViewRules, DeleteAndSelection) {
    EXPECT_EQ(DeleteQuestion(1), "Delete the selected item?");
    EXPECT_EQ(DeleteQuestion(3), "Delete the 3 selected items?");
    // Rows 1, 3 and 4 of six: each deletion moves the later entries up.
    EXPECT_EQ(DeleteIndexes({4, 1, 3}), (std::vector<int>{1, 2, 2}));
    // The second number is how many rows are left. Three rows end at 2, so 4 is brought back to 2;
    // with five left, 1 stays as it is; with none left, -1 means no row.
    EXPECT_EQ(RowAfterDelete(4, 3), 2);
    EXPECT_EQ(RowAfterDelete(1, 5), 1);
    EXPECT_EQ(RowAfterDelete(0, 0), -1);
    // Names are matched whole: a long name is not cut short.
    const std::string longName(100, 'x');
    // The result follows the list's order and not the order of the names sought. PC1 is not found,
    // because case counts.
    EXPECT_EQ(RowsNamed({"pc2", longName, "pc1", "PC1"}, {"pc1", "pc2", longName}), (std::vector<int>{0, 1, 2}));
}

}  // namespace
