// The rules of the hosts and templates list views, without widgets: their
// columns by mode, header clicks and sort commands, the stored column
// layout, the Delete question and the rows kept selected.
#pragma once
#include "tabeditor/boot_record.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tabeditor {

enum class ListKind { Hosts, Templates };

struct ViewColumn {
    const char* title;
    int width;      // default width in pixels
    int sortField;  // the list's Compare column
};

struct SortCommand {
    int id;
    const char* text;
    int sortField;
    const char* prompt;
};

// A column layout read from the settings. Order: for each header position,
// the column shown there.
struct ColumnLayout {
    std::vector<int> order;
    std::vector<int> widths;
    int sortField = 0;
};

class ViewRules {
public:
    ViewRules(ListKind kind, bool pxe);

    ListKind kind() const { return kind_; }
    bool pxe() const { return pxe_; }
    // "Hosts" or "Templates": the prefix of the layout value names.
    const char* listName() const { return kind_ == ListKind::Hosts ? "Hosts" : "Templates"; }
    const std::vector<ViewColumn>& columns() const { return columns_; }
    int columnCount() const { return static_cast<int>(columns_.size()); }

    // Header column to sort field and back; -1 when the sort field has no
    // column (the IP number in PXE mode).
    int SortFieldOfColumn(int column) const;
    int ColumnOfSortField(int sortField) const;
    // A click on header column k: the same column again reverses an
    // ascending sort, any other column sorts ascending.
    void HeaderClicked(int column);
    void SortBy(int sortField, bool descending);
    int sortField() const { return sortField_; }
    bool descending() const { return descending_; }

    // The View > Sort Order menu, in menu order, and whether an item is
    // enabled (the IP number has nothing to sort in PXE mode).
    std::vector<SortCommand> SortCommands() const;
    bool SortFieldEnabled(int sortField) const;

    // The stored layout is used only where it fits this view in this mode:
    // an order that is not a permutation of the columns, widths that are not
    // one sane number per column, or a sort field the view cannot show, give
    // the defaults instead (a layout stored in the other mode has one column
    // more or less).
    ColumnLayout LoadLayout(std::string_view order, std::string_view widths, int32_t sortField) const;
    ColumnLayout DefaultLayout() const;
    static std::string FormatNumbers(const std::vector<int>& numbers);

    // A row's texts in column order.
    std::vector<std::string> RowTexts(const BootRecord& record) const;

private:
    ListKind kind_;
    bool pxe_;
    std::vector<ViewColumn> columns_;
    int sortField_ = 0;
    bool descending_ = false;
};

// Delete: the question for n selected rows, the list indexes to delete in
// turn for the selected rows (ascending: each earlier deletion moves the
// later entries up one), and the row selected afterwards (-1: none).
std::string DeleteQuestion(int selectedCount);
std::vector<int> DeleteIndexes(const std::vector<int>& selectedRows);
int RowAfterDelete(int lastDeletedRow, int rowCount);

// The rows whose first-column text is among `names`, ascending.
std::vector<int> RowsNamed(const std::vector<std::string>& firstColumn, const std::set<std::string>& names);

}  // namespace tabeditor
