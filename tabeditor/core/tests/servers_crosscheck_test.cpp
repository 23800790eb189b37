// What the editor writes, the boot servers' own reader answers from with the
// same hosts, addresses and boot files as the file the editor read.
#include "servers/bootptab.h"
#include "servers/packet.h"
#include "tabeditor/editor_doc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace tabeditor;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the line ends exactly as they are in the file, so both readers parse the same
// bytes. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A client hardware address for each host the text names: wildcard positions
// as '0'; node addresses with other characters match no client.
void AddClients(std::set<std::string>& clients, std::string_view text) {
    CEditorDoc doc;
    doc.ReadText(text);
    for (int i = 0; i < doc.hosts.count(); ++i) {
        std::string pattern = PaddedNode(doc.hosts.GetNode(i));
        bool usable = true;
        // Rewrites the pattern in place: "0200000000?_" becomes "020000000000" and stays usable,
        // while a single 'G' clears the flag for good, since later characters are only and-ed in.
        for (char& c : pattern) {
            if (c == '?' || c == '_') c = '0';
            usable = usable && std::isxdigit(static_cast<unsigned char>(c));
        }
        // The set drops duplicates, so two hosts whose wildcards collapse to the same address are
        // asked about once.
        if (usable) clients.insert(pattern);
    }
    clients.insert("0000E8FFFFFE");  // nobody's
}

// "name yiaddr file" of the reply to a client, or "none".
std::string Answer(const servers::BootpTable& table, const std::string& client) {
    // A minimal BOOTP request: op 1, hardware type 1 (Ethernet), address length 6. The initializer
    // leaves the remaining bytes zero.
    uint8_t request[300] = {1, 1, 6};
    // Two hex digits make one byte of the hardware address field at offset 28, so client needs
    // twelve digits. For "0000E8FFFFFE", i = 2 takes "E8" and stores 232 at request[30].
    for (int i = 0; i < 6; ++i) request[28 + i] = static_cast<uint8_t>(std::stoi(client.substr(i * 2, 2), nullptr, 16));
    // The DHCP magic cookie followed by the end option 255. It goes to offset 236, right behind
    // the fixed BOOTP fields.
    const uint8_t cookie[] = {99, 130, 83, 99, 255};
    std::copy(std::begin(cookie), std::end(cookie), request + 236);
    servers::Packet reply(request, sizeof request);
    const uint8_t* host = table.FindHost(reply.bytes() + servers::off::chaddr);
    if (!host) return "none";
    // The record is applied to the packet that carried the request, so the address and file below
    // must be read after this call.
    table.ApplyRecord(reply, host);
    const char* file = reinterpret_cast<const char*>(reply.bytes() + servers::off::file);
    // The length is bounded by the field size because a name that fills the field has no
    // terminating zero.
    return std::string(servers::BootpTable::RecordName(host)) + " " +
           servers::DottedText(reply.GetAddress(servers::off::yiaddr)) + " " +
           std::string(file, strnlen(file, servers::off::fileSize));
}

}  // namespace

TEST(ServersReadTheEditorsOutput, CorpusAnswersAreUnchanged) {
    // Without the environment variable the corpus is looked up from the current directory, which
    // must then be the source root.
    fs::path corpus = fs::path(std::getenv("OVALGATE_SOURCE_DIR") ? std::getenv("OVALGATE_SOURCE_DIR") : ".") /
                      "tabeditor/core/tests/corpus";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        ++files;
        const std::string original = Slurp(entry.path());
        servers::BootpTable before;
        before.Compile(original, nullptr);
        // Stops here on a table without hosts; otherwise two empty tables would compare as equal.
        ASSERT_GT(before.hostCount(), 0u) << entry.path();
        std::set<std::string> clients;
        AddClients(clients, original);
        int served = 0;
        // Each comparison adds 0 or 1. At least two clients must get a real answer, so the checks
        // below do more than match "none" with "none".
        for (const std::string& client : clients) served += Answer(before, client) != "none";
        EXPECT_GE(served, 2) << entry.path();

        // Bit 0 of form picks the line end and bit 1 the single format, which covers all four
        // combinations: form 2 is singleFormat without lf.
        for (int form = 0; form < 4; ++form) {
            EditorSettings settings;
            settings.lf = form & 1;
            settings.singleFormat = form & 2;
            CEditorDoc doc(nullptr, &settings);
            ASSERT_TRUE(doc.ReadText(original));
            doc.SetLineEnd(settings.lf);
            const std::string written = doc.WriteText();
            servers::BootpTable after;
            after.Compile(written, nullptr);
            // The clients come from the original text alone, so a host the editor added under
            // another address would show up in this count and not in the answers.
            EXPECT_EQ(after.hostCount(), before.hostCount()) << entry.path() << " form " << form;
            EXPECT_EQ(after.templateCount(), before.templateCount()) << entry.path() << " form " << form;
            for (const std::string& client : clients)
                EXPECT_EQ(Answer(after, client), Answer(before, client))
                    << entry.path().filename() << " form " << form << " client " << client << "\n"
                    << written;
        }
    }
    // With an empty corpus folder the loop would check nothing and pass.
    EXPECT_GE(files, 4);
}
