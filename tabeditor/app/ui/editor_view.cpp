/*
 * Shows one of the document's two record lists as a table and carries out sorting, adding, editing
 * and deleting on it. The list in the document is what counts: the model holds a copy of its
 * texts, and a change made here is followed by a complete refill. The list itself is sorted, so a
 * row number is also the index in the list, which holds as long as sort and refill go together. A
 * refill resets the model and loses the selection, so the commands save or choose the rows to
 * select around it.
 */
#include "editor_view.h"

#include "editor_settings.h"
#include "qtk/message_boxes.h"
#include "tabeditor/editor_doc.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>
#include <set>

namespace tabeditor {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string LayoutName(const ViewRules& rules, const char* what) {
    return std::string(rules.listName()) + "." + what;
}
}  // namespace

// Keeps a reference to the rules, not a copy, so they must stay in place while the model is in
// use.
RecordTableModel::RecordTableModel(const ViewRules& rules, QObject* parent)
    : QAbstractTableModel(parent), rules_(rules) {}

void RecordTableModel::Fill(const CRecordList& list) {
    // The reset tells the tree view to drop its selection and every index it holds, since all rows
    // are replaced. Restoring a selection is left to the callers.
    beginResetModel();
    rows_.clear();
    rows_.reserve(static_cast<size_t>(list.count()));
    BootRecord record;
    for (int i = 0; i < list.count(); ++i) {
        list.Unpack(i, record);
        QStringList row;
        // RowTexts must give at least columnCount() texts for a record, as data() checks the
        // column against that count and not against the row's length.
        for (const std::string& text : rules_.RowTexts(record)) row << Q(text);
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

// A valid parent is a row, and rows have no children here. The tree view asks for them, and any
// answer but 0 would make it look for nested rows.
int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rules_.columnCount();
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    if (role == Qt::DisplayRole) {
        // A description holds several comment lines; a row shows them on one.
        QString text = rows_[index.row()][index.column()];
        // Works on a copy, so Text() still returns the line breaks.
        return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return QString::fromLatin1(rules_.columns()[section].title);
    return {};
}

// `bound_` points into `doc`, which must therefore outlive the view. The list is chosen once; a
// new document is read into the same list object.
EditorView::EditorView(ListKind kind, CEditorDoc& doc, bool pxe, qtk::MessageBoxes& deleteBoxes, QWidget* parent)
    : QWidget(parent),
      rules_(kind, pxe),
      doc_(doc),
      bound_(kind == ListKind::Hosts ? static_cast<CRecordList*>(&doc.hosts) : &doc.templates),
      deleteBoxes_(deleteBoxes) {
    setObjectName(kind == ListKind::Hosts ? "hostsView" : "templatesView");
    list_ = new QTreeView(this);
    list_->setObjectName("list102");
    model_ = new RecordTableModel(rules_, this);
    // The header gets its sections from the model's column count, even with no rows, so the model
    // must be set before ApplyColumns runs.
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    // Spares the view measuring each row of a long list. It holds because data() puts each text on
    // one line.
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(false);  // the list itself is sorted, not the rows shown
    QHeaderView* header = list_->header();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // A stretched last column would follow the window's width, and StoreLayout would save that
    // instead of the width the user chose.
    header->setStretchLastSection(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // setFocus() on the view, as the main window calls it, goes on to the list.
    setFocusProxy(list_);

    connect(header, &QHeaderView::sectionClicked, this, &EditorView::HeaderClicked);
    // The header turns its own arrow on every click; the arrow shows the
    // list's sort, whichever runs first.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { ShowSortArrow(); });
    // Edits the topmost selected row. After a cancelled edit the row is -1 and the selection stays
    // as it is.
    connect(list_, &QTreeView::doubleClicked, this, [this] {
        std::vector<int> rows = SelectedRows();
        if (rows.empty()) return;
        int row = EditItem(rows.front());
        if (row != -1) SelectOnly(row);
    });
}

// Widths go by column number, the order by position on screen. Positions are settled from the
// left, and each later move comes from further right, so settled ones stay put: for the order
// 2,1,0 the header goes from 0,1,2 to 2,0,1 and then to 2,1,0. The order must name each column
// once, and both lists need an entry per column.
void EditorView::ApplyColumns(const ColumnLayout& layout) {
    QHeaderView* header = list_->header();
    for (int c = 0; c < rules_.columnCount(); ++c) header->resizeSection(c, layout.widths[c]);
    for (int pos = 0; pos < rules_.columnCount(); ++pos) header->moveSection(header->visualIndex(layout.order[pos]), pos);
}

// Runs for each new or opened document. Widths and order are applied the first time only, so that
// opening another file does not undo what the user has since dragged. The sort field is read again
// each time, and the sort starts ascending.
void EditorView::OnInitialUpdate() {
    ColumnLayout layout = rules_.LoadLayout(CEditorSettings::GetString(LayoutName(rules_, "Field order")),
                                            CEditorSettings::GetString(LayoutName(rules_, "Field width")),
                                            CEditorSettings::GetInt(LayoutName(rules_, "Sort field")));
    if (!columnsApplied_) {
        ApplyColumns(layout);
        columnsApplied_ = true;
    }
    SortAndShow(layout.sortField, false);  // sorts and fills
    // SortAndShow may have selected rows whose names were selected in the previous document; this
    // replaces them by the first row. An empty list ends with nothing selected.
    SelectOnly(0);
}

// Writes the order by screen position and the widths by column number, the same forms ApplyColumns
// takes.
std::string EditorView::StoreLayout() const {
    const QHeaderView* header = list_->header();
    std::vector<int> order, widths;
    for (int pos = 0; pos < header->count(); ++pos) order.push_back(header->logicalIndex(pos));
    for (int c = 0; c < header->count(); ++c) widths.push_back(header->sectionSize(c));
    // The braced list is built before the loop starts, so all three values are written even when
    // the first write fails. The first message found is the one returned.
    for (std::string error :
         {CEditorSettings::WriteString(LayoutName(rules_, "Field order"), ViewRules::FormatNumbers(order)),
          CEditorSettings::WriteString(LayoutName(rules_, "Field width"), ViewRules::FormatNumbers(widths)),
          CEditorSettings::WriteInt(LayoutName(rules_, "Sort field"), rules_.sortField())})
        if (!error.empty()) return error;
    return "";
}

void EditorView::FillList() { model_->Fill(*bound_); }

void EditorView::RefillSorted() {
    bound_->Sort(rules_.sortField(), rules_.descending());
    FillList();
}

// The order counts: the names are read before the refill drops the selection, and the rules change
// before RefillSorted sorts by them. The signal comes last, when rules(), rows and arrow already
// agree.
void EditorView::SortAndShow(int sortField, bool descending) {
    std::vector<std::string> selection = SaveSelection();
    rules_.SortBy(sortField, descending);
    RefillSorted();
    RestoreSelection(selection);
    ShowSortArrow();
    emit sortChanged();
}

// A copy of the rules works out the field and direction for the click; the view's own rules change
// in SortAndShow, the same way as for a menu command.
void EditorView::HeaderClicked(int column) {
    ViewRules next = rules_;
    next.HeaderClicked(column);
    SortAndShow(next.sortField(), next.descending());
}

void EditorView::ShowSortArrow() {
    // Setting the indicator emits sortIndicatorChanged, which is connected to this very method;
    // without the blocker it would call itself.
    QSignalBlocker quiet(list_->header());
    // Up arrow for ascending, down for descending. Qt paints the indicator
    // of Qt::AscendingOrder as a down arrow (and the other way round), so
    // the order given is the opposite of the list's.
    list_->header()->setSortIndicator(rules_.ColumnOfSortField(rules_.sortField()),
                                      rules_.descending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Ascending, because the selection model gives rows in no useful order and callers take front() as
// the topmost row and back() as the lowest.
std::vector<int> EditorView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The names are kept whole: a long name cut short would select nothing.
std::vector<std::string> EditorView::SaveSelection() const {
    std::vector<std::string> names;
    for (int row : SelectedRows()) names.push_back(model_->Text(row, 0).toStdString());
    return names;
}

// Rows are found again by the text of their first column, since a sort gives them new numbers.
// With no names the view is left as the refill made it.
void EditorView::RestoreSelection(const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::vector<std::string> firstColumn;
    firstColumn.reserve(static_cast<size_t>(model_->rowCount()));
    for (int row = 0; row < model_->rowCount(); ++row) firstColumn.push_back(model_->Text(row, 0).toStdString());
    std::vector<int> rows = RowsNamed(firstColumn, std::set<std::string>(names.begin(), names.end()));
    SelectRows(rows);
    if (!rows.empty()) list_->scrollTo(model_->index(rows.back(), 0));
}

void EditorView::SelectRows(const std::vector<int>& rows) {
    // Runs of neighbouring rows become one range: a selection of thousands
    // of rows stays one call.
    QItemSelection selection;
    const int last = model_->columnCount() - 1;
    // Needs ascending rows: 2,3,4,9 becomes the ranges 2 to 4 and 9 to 9. With no rows the empty
    // selection clears the old one.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        selection.select(model_->index(rows[i], 0), model_->index(rows[j], last));
        i = j + 1;
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// A row out of range, such as the -1 of a failed search, just clears the selection, so callers can
// pass a search result unchecked. Making the row current as well lets the arrow keys go on from
// it.
void EditorView::SelectOnly(int row) {
    list_->selectionModel()->clearSelection();
    if (row < 0 || row >= model_->rowCount()) return;
    QModelIndex index = model_->index(row, 0);
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(index);
    list_->setFocus();
}

void EditorView::AddItem(const std::optional<std::string>& node) {
    BootRecord record;
    record.Clear();
    if (node && rules_.kind() == ListKind::Hosts) record.node = *node;
    // Nothing was added, so rows and selection stay as they are.
    if (bound_->Add(record) == -1) return;
    bound_->Sort(rules_.sortField(), rules_.descending());
    FillList();
    // The sort keeps equal entries in order, so the new entry is the last
    // one equal to the record added.
    int row = -1;
    for (int i = bound_->count() - 1; i >= 0 && row == -1; --i)
        if (bound_->At(i) == record) row = i;
    SelectOnly(row);
}

// Takes a row, which is also the list index. The record is copied before the sort, because
// afterwards another entry may stand at `row`; its new place is then looked up by name.
int EditorView::EditItem(int row) {
    if (bound_->Edit(row) == -1) return -1;
    BootRecord edited = bound_->At(row);
    RefillSorted();
    return bound_->FindName(edited.name);
}

void EditorView::OnDeleteItems() {
    std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    qtk::Message question;
    question.icon = qtk::Icon::Question;
    question.buttons = qtk::Buttons::YesNo;
    question.text = Q(DeleteQuestion(static_cast<int>(rows.size())));
    if (deleteBoxes_.Show(this, question) != qtk::Answer::Yes) return;
    // Deleting an entry moves the later ones up: with rows 2 and 5, removing 2 first would leave 5
    // pointing at the former 6. DeleteIndexes decides what is passed here, so do not loop over
    // `rows` instead.
    for (int index : DeleteIndexes(rows)) bound_->Delete(index);
    // No sort is needed, since removing entries leaves the others in order. The refill must come
    // before the next line, which uses the new row count.
    FillList();
    SelectOnly(RowAfterDelete(rows.back(), model_->rowCount()));
}

}  // namespace tabeditor
