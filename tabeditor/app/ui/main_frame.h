// The editor's main window: a tab window with the hosts and templates
// views under a toolbar and above a status bar, the menus of the active
// view, and the document's file commands.
#pragma once
#include "editor_settings.h"
#include "tabeditor/editor_doc.h"

#include <QHash>
#include <QMainWindow>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QTabWidget;

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace tabeditor {

class EditSheets;
class EditorView;

// What the main window asks of the world around it.
struct FrameServices {
    qtk::MessageBoxes& boxes;        // captioned "Varnel Tabwright"
    qtk::MessageBoxes& deleteBoxes;  // captioned "Delete"
    qtk::FileChoosers& choosers;
    qtk::Help& help;
    EditSheets& sheets;
};

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    MainFrame(CEditorSettings& settings, FrameServices services, QWidget* parent = nullptr);
    ~MainFrame() override;

    // The start-up open of the file named by the settings: true on success.
    bool OpenAtStart(const std::string& path);
    // File > New, File > Open, File > Save, File > Save As.
    void OnFileNew();
    void OnFileOpen();
    bool OnFileSave();
    bool OnFileSaveAs();
    void OnEditHeader();
    void OnPreferences();
    // The node address handed over on the command line: edit that host, or
    // offer a new host with it.
    void EditHostFromCommandLine(const std::string& node);
    // A settings write that failed ("Error:" and why) is said; "" is success.
    void Report(const std::string& error);

    CEditorDoc& doc() { return doc_; }
    EditorView* hostsView() const { return hosts_; }
    EditorView* templatesView() const { return templates_; }
    EditorView* activeView() const;
    QTabWidget* tabs() const { return tabs_; }
    // The action of a command id (its object name is "action<id>").
    QAction* action(int id) const { return actions_.value(id); }

signals:
    // The window closed for good: the program ends (an open help window
    // does not keep it running).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Ui;

    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void ShowMenusOf(int tab);
    void UpdateSortChecks();
    void InitialUpdate();
    // The save prompt before the document is replaced or the program ends:
    // false when the user cancelled (or a save failed).
    bool SaveModified();
    bool SaveTo(const std::string& path);
    // A change of BOOTP and PXE mode ends the program: false when the user
    // chose to stay.
    bool RestartForApplicationChange();
    void StoreLayouts();
    QAction* AddAction(int id, const QString& text, const QString& prompt);

    CEditorSettings& settings_;
    FrameServices services_;
    std::unique_ptr<Ui> ui_;
    CEditorDoc doc_;
    QTabWidget* tabs_;
    EditorView* hosts_;
    EditorView* templates_;
    QHash<int, QAction*> actions_;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_[2] = {};
    QMenu* viewMenu_[2] = {};
    QMenu* helpMenu_ = nullptr;
    QHash<int, QAction*> sortActions_[2];
    bool closing_ = false;
};

// The program's start: settings (with the first-run question), the window,
// the file named by "File" or a new document, "Program", then the node
// address handed over in `arguments`; "--mode" there sets the mode of the
// run (TakeModeArgument). Nothing when the first-run question
// was cancelled: the program then ends without a window.
std::unique_ptr<MainFrame> InitInstance(const std::vector<std::string>& arguments, CEditorSettings& settings,
                                        FrameServices services, const CEditorSettings::FirstRunAsker& firstRun);

}  // namespace tabeditor
