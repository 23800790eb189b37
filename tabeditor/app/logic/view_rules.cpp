/*
 * Turns the choice of list and mode into a table of columns, and answers sorting, layout and row
 * texts to match it. A column's position and its sort field differ once the IP column is left out,
 * so the two lookups translate between them. Stored layouts pass through a strict number parser
 * and fall back to the defaults part by part. The free functions at the end compute row numbers
 * for deletion and selection and keep no state.
 */
#include "view_rules.h"

#include <algorithm>

namespace tabeditor {

namespace {
// Holds for the hosts list alone; in the templates list sort field 2 is the description.
constexpr int kIpField = 2;
// Wider than any screen: a stored width past it is not a width we wrote.
constexpr int kMaxWidth = 10000;

// Numbers separated by single blanks; nothing when a piece is not a plain
// decimal number.
bool ParseNumbers(std::string_view text, std::vector<int>& out) {
    out.clear();
    while (!text.empty()) {
        size_t blank = text.find(' ');
        std::string_view piece = text.substr(0, blank);
        // At most six digits keep the value at 999999 or below, so std::stoi cannot overflow and
        // throw. An empty piece, as between two blanks, fails the whole text.
        if (piece.empty() || piece.size() > 6 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        out.push_back(std::stoi(std::string(piece)));
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    return true;
}
}  // namespace

ViewRules::ViewRules(ListKind kind, bool pxe) : kind_(kind), pxe_(pxe) {
    if (kind == ListKind::Templates) {
        columns_ = {{"Name", 100, 0}, {"Options", 225, 1}, {"Description", 225, 2}};
        return;
    }
    columns_ = {{"Name", 100, 0}, {"Address", 110, 1}};
    // With this column, positions and sort fields of the hosts list agree. Without it Image moves
    // to position 2 but keeps sort field 3.
    if (!pxe) columns_.push_back({"IP", 125, kIpField});
    columns_.insert(columns_.end(), {{"Image", 100, 3}, {"Template", 100, 4}, {"Description", 225, 5}});
}

int ViewRules::SortFieldOfColumn(int column) const {
    if (column < 0 || column >= columnCount()) return 0;
    return columns_[column].sortField;
}

int ViewRules::ColumnOfSortField(int sortField) const {
    for (int c = 0; c < columnCount(); ++c)
        if (columns_[c].sortField == sortField) return c;
    return -1;
}

void ViewRules::HeaderClicked(int column) {
    int field = SortFieldOfColumn(column);
    // Compared with the old state, before SortBy replaces it: clicking Name while it sorts
    // ascending passes true, and the click after that passes false.
    SortBy(field, field == sortField_ && !descending_);
}

void ViewRules::SortBy(int sortField, bool descending) {
    // A field without a column here becomes 0, so sortField_ names a column the view has.
    sortField_ = ColumnOfSortField(sortField) < 0 ? 0 : sortField;
    descending_ = descending;
}

std::vector<SortCommand> ViewRules::SortCommands() const {
    if (kind_ == ListKind::Templates)
        return {{32789, "&Name", 0, "Sort templates by name."},
                {32783, "&Options", 1, "Sort templates by options.."},
                {32784, "&Description", 2, "Sort templates by description."}};
    return {{32789, "&Name", 0, "Sort templates by name."},
            {32783, "&Address", 1, "Sort templates by options.."},
            {32784, "I&P Number", 2, "Sort templates by description."},
            {32785, "&Image", 3, "Sort hosts by image."},
            {32787, "&Template", 4, "Sort hosts by template."},
            {32788, "&Description", 5, "Sort hosts by description."}};
}

bool ViewRules::SortFieldEnabled(int sortField) const { return ColumnOfSortField(sortField) >= 0; }

ColumnLayout ViewRules::DefaultLayout() const {
    ColumnLayout layout;
    for (int c = 0; c < columnCount(); ++c) {
        layout.order.push_back(c);
        layout.widths.push_back(columns_[c].width);
    }
    return layout;
}

ColumnLayout ViewRules::LoadLayout(std::string_view order, std::string_view widths, int32_t sortField) const {
    ColumnLayout layout = DefaultLayout();
    const size_t n = static_cast<size_t>(columnCount());

    // An order stored with one column more (the other mode) still fits when
    // its first entries are a permutation of this view's columns.
    std::vector<int> numbers;
    // In PXE mode a stored "1 0 2 3 4 5" is cut to 1 0 2 3 4 and used. "5 0 1 2 3 4" is cut to 5 0
    // 1 2 3, which lacks 4, so the default order stays.
    if (ParseNumbers(order, numbers) && numbers.size() >= n) {
        numbers.resize(n);
        std::vector<int> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        if (sorted == layout.order) layout.order = numbers;
    }
    // Widths belong to columns: they fit only one to a column.
    if (ParseNumbers(widths, numbers) && numbers.size() == n &&
        std::all_of(numbers.begin(), numbers.end(), [](int w) { return w > 0 && w <= kMaxWidth; }))
        layout.widths = numbers;
    layout.sortField = SortFieldEnabled(sortField) ? sortField : 0;
    return layout;
}

std::string ViewRules::FormatNumbers(const std::vector<int>& numbers) {
    std::string out;
    for (int v : numbers) {
        if (!out.empty()) out += ' ';
        // A negative number comes out as a long unsigned one, 4294967295 for -1, which
        // ParseNumbers refuses for its length.
        out += std::to_string(static_cast<unsigned>(v));
    }
    return out;
}

std::vector<std::string> ViewRules::RowTexts(const BootRecord& r) const {
    if (kind_ == ListKind::Templates) return {r.name, r.options, r.description};
    std::vector<std::string> row{r.name, r.node};
    // Must follow the same condition as the column in the constructor, or the later texts would
    // stand under the wrong titles.
    if (!pxe_) row.push_back(r.FormatIpText());
    row.insert(row.end(), {r.image, r.templ, r.description});
    return row;
}

std::string DeleteQuestion(int selectedCount) {
    if (selectedCount == 1) return "Delete the selected item?";
    return "Delete the " + std::to_string(selectedCount) + " selected items?";
}

std::vector<int> DeleteIndexes(const std::vector<int>& selectedRows) {
    std::vector<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    // Rows 5, 2 and 3 are sorted to 2, 3, 5 and become 2, 2, 3. The rows must be distinct, since a
    // repeated one would be shifted like a further entry.
    for (size_t k = 0; k < rows.size(); ++k) rows[k] -= static_cast<int>(k);
    return rows;
}

int RowAfterDelete(int lastDeletedRow, int rowCount) {
    if (rowCount <= 0) return -1;
    // With 4 rows left, a last deleted row of 6 gives 3, the new last row, while 1 stays 1.
    return std::min(lastDeletedRow, rowCount - 1);
}

std::vector<int> RowsNamed(const std::vector<std::string>& firstColumn, const std::set<std::string>& names) {
    std::vector<int> rows;
    for (size_t i = 0; i < firstColumn.size(); ++i)
        if (names.count(firstColumn[i])) rows.push_back(static_cast<int>(i));
    return rows;
}

}  // namespace tabeditor
