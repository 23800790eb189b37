// Times the editor core on a bootptab file of many hosts: open, sort by every
// column, next free number, renumbering, save. Not a test; prints a table.
//   tabeditor_bench [hosts]   (default 10000)
#include "bench_file.h"
#include "tabeditor/editor_doc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace tabeditor;
using bench::Time;

namespace {


}  // namespace

int main(int argc, char** argv) {
    int hosts = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Text that is no number gives 0 from atoi, so it falls back to 10000, as does a count above a
    // million.
    if (hosts < 1 || hosts > 1000000) hosts = 10000;
    std::string dir = "/tmp/tabeditor-bench.XXXXXX";
    // mkdtemp writes the real name over the X's in dir itself, so path can only be built after
    // this call.
    if (!::mkdtemp(dir.data())) return 1;
    std::string path = dir + "/bootptab";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the first open is timed.
    std::ofstream(path, std::ios::binary) << bench::MakeFile(hosts);

    EditorSettings settings;
    CEditorDoc doc(nullptr, &settings);
    std::printf("%d hosts\n", hosts);
    Time("open", [&] { doc.OnOpenDocument(path); });
    const char* columns[] = {"name", "node", "IP", "image", "template", "description"};
    for (int c = 0; c < 6; ++c) {
        std::string what = std::string("sort by ") + columns[c];
        Time(what.c_str(), [&] { doc.hosts.Sort(c, false); });
    }
    Time("sort by name, descending", [&] { doc.hosts.Sort(0, true); });
    Time("next free IP number", [&] { (void)doc.hosts.NextFreeIp(); });
    Time("reassign all", [&] { doc.hosts.ReassignIps(BootRecord::ParseIp("10.2.0.1"), {}); });
    std::vector<int> rows;
    // Takes rows 0, 2, 4 and so on: a count of 5 gives three rows.
    for (int i = 0; i < doc.hosts.count(); i += 2) rows.push_back(i);
    Time("reassign every second row", [&] { doc.hosts.ReassignIps(BootRecord::ParseIp("10.2.0.1"), rows); });
    // MakeFile numbers its hosts below one million, at most 0F423F in hex, so no generated host
    // has this address.
    Time("find node (last)", [&] { (void)doc.hosts.FindNode("0000E8FFFFFF"); });
    Time("save (CR LF, single-line)", [&] { doc.OnSaveDocument(path); });
    settings.singleFormat = 1;
    Time("save (multi-line)", [&] { doc.OnSaveDocument(path); });
    // Reads what the save just above wrote, so these two steps must stay in this order.
    Time("open multi-line file", [&] { doc.OnOpenDocument(path); });
    std::printf("hosts after reopen: %d\n", doc.hosts.count());
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
