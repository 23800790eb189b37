// Times the editor's window on a bootptab file of many hosts: open, sort by
// every column (header clicks), sort with every row selected, save. Not a
// test; prints a table. Runs offscreen with settings in a folder of its own.
//   tabwright_bench [hosts]   (default 10000)
#include "bench_file.h"
#include "edit_sheets.h"
#include "editor_view.h"
#include "main_frame.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

#include <QApplication>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tabeditor;
using bench::Time;


int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int hosts = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (hosts < 1 || hosts > 1000000) hosts = 10000;
    std::string dir = "/tmp/tabwright-bench.XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    std::string path = dir + "/bootptab";
    std::ofstream(path, std::ios::binary) << bench::MakeFile(hosts);

    QApplication app(argc, argv);
    qtk::FakeMessageBoxes boxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    NoEditSheets sheets;
    CEditorSettings settings;
    settings.application = kBootp;
    MainFrame frame(settings, {boxes, boxes, choosers, help, sheets});
    frame.show();
    QApplication::processEvents();

    std::printf("%d hosts\n", hosts);
    // Each step includes the events it posts (the view's repaint).
    Time("open in the window", [&] {
        frame.OpenAtStart(path);
        QApplication::processEvents();
    });
    EditorView* view = frame.hostsView();
    const char* columns[] = {"name", "address", "IP", "image", "template", "description"};
    for (int c : {1, 2, 3, 4, 5, 0}) {
        std::string what = std::string("header click: ") + columns[c];
        Time(what.c_str(), [&] {
            view->HeaderClicked(c);
            QApplication::processEvents();
        });
    }
    Time("header click: name again (reverse)", [&] {
        view->HeaderClicked(0);
        QApplication::processEvents();
    });
    view->list()->selectAll();
    Time("sort by address, all selected", [&] {
        view->HeaderClicked(1);
        QApplication::processEvents();
    });
    Time("save", [&] { frame.OnFileSave(); });
    std::printf("rows shown %d, selected %zu\n", view->model()->rowCount(), view->SelectedRows().size());
    std::filesystem::remove_all(dir);
    return 0;
}
