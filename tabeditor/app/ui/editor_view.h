// One of the two list views of the main window: the hosts or the templates
// of the document, one row per entry in the list's order, with sorting by
// column, the stored column layout and the Add, Edit and Delete commands.
#pragma once
#include "view_rules.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QTreeView;

namespace qtk {
class MessageBoxes;
}

namespace tabeditor {

class CEditorDoc;
class CRecordList;

// The rows of a list as texts, refilled as a whole (FillList).
class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordTableModel(const ViewRules& rules, QObject* parent = nullptr);
    void Fill(const CRecordList& list);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const QString& Text(int row, int column) const { return rows_[row][column]; }

private:
    const ViewRules& rules_;
    std::vector<QStringList> rows_;
};

class EditorView : public QWidget {
    Q_OBJECT
public:
    // `deleteBoxes` asks the Delete question (its caption is "Delete").
    EditorView(ListKind kind, CEditorDoc& doc, bool pxe, qtk::MessageBoxes& deleteBoxes, QWidget* parent = nullptr);

    // A new or opened document: bind, read the sort field, sort, fill and
    // select the first row. The first call also applies the stored column
    // order and widths.
    void OnInitialUpdate();
    // Writes the column order, widths and sort field: "" or the message.
    std::string StoreLayout() const;

    void AddItem(const std::optional<std::string>& node = std::nullopt);
    // Edits the entry at `row`; returns its row afterwards, or -1.
    int EditItem(int row);
    void OnDeleteItems();
    void SortAndShow(int sortField, bool descending);
    void HeaderClicked(int column);
    void SelectOnly(int row);

    std::vector<int> SelectedRows() const;
    const ViewRules& rules() const { return rules_; }
    QTreeView* list() const { return list_; }
    RecordTableModel* model() const { return model_; }
    CRecordList& boundList() const { return *bound_; }

signals:
    // The sort changed (the menu's check marks follow it).
    void sortChanged();

private:
    void FillList();
    void RefillSorted();
    std::vector<std::string> SaveSelection() const;
    void RestoreSelection(const std::vector<std::string>& names);
    void SelectRows(const std::vector<int>& rows);
    void ShowSortArrow();
    void ApplyColumns(const ColumnLayout& layout);

    ViewRules rules_;
    CEditorDoc& doc_;
    CRecordList* bound_;
    qtk::MessageBoxes& deleteBoxes_;
    QTreeView* list_;
    RecordTableModel* model_;
    bool columnsApplied_ = false;
};

}  // namespace tabeditor
