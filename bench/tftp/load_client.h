// Many TFTP downloads from one process: N sessions started at once, each its
// own socket, all driven by one epoll loop, every byte compared with the
// file's expected content. Used by the benchmark against every server and by
// the engine's tests.
//
// The sessions bind to several loopback source addresses in turn
// (127.0.0.1, 127.0.0.2, ...), as many hosts would: a server that bounds the
// transfers of one client address then still serves them all.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tftpload {

struct LoadOptions {
    uint16_t port = 69;                  // the server on 127.0.0.1
    std::string file;                    // the name asked for
    std::vector<uint8_t> expected;       // its content
    uint16_t blockSize = 1468;           // 512 asks for no option
    int sessions = 1;
    int sourceAddresses = 8;             // 127.0.0.1 .. 127.0.0.N
    // Every answer must come from the server's own port (tftpsvc); other
    // servers answer from a port of each transfer's own, which the session
    // then talks to.
    bool requireServerPort = false;
    // A session with no new block for this long sends its last packet again.
    std::chrono::milliseconds resendAfter{1000};
    // The "timeout" option asked for (RFC 2349), 0 for none.
    int timeoutOption = 0;
    // A session that has resent this many times in a row without a new
    // block gives up (failed), as real clients do; 0 never gives up.
    int giveUpAfter = 0;
};

struct LoadResult {
    int completed = 0;       // every byte arrived and matched
    int failed = 0;          // an ERROR, a wrong byte or a wrong length
    uint64_t blocks = 0;     // new DATA blocks taken
    uint64_t resends = 0;    // our own retransmissions
    uint64_t duplicates = 0; // DATA blocks that came twice
    uint64_t received = 0;   // datagrams from the server, of any kind
    std::vector<double> seconds;  // each completed download's time, request to last block
};

class LoadClients {
public:
    explicit LoadClients(LoadOptions options);
    ~LoadClients();
    LoadClients(const LoadClients&) = delete;
    LoadClients& operator=(const LoadClients&) = delete;

    // Opens every session's socket and sends every request; false when a
    // socket could not be made.
    bool Start();
    // Handles whatever arrives within `waitMs`; true while sessions remain.
    bool Step(int waitMs);
    // Steps until every session has ended or `limit` has passed; true when
    // all ended (complete or failed).
    bool Run(std::chrono::milliseconds limit);

    const LoadResult& Result() const { return result_; }
    int Live() const { return live_; }

private:
    struct Session;
    void Handle(Session& s, const uint8_t* data, size_t length);
    void Send(Session& s, const std::vector<uint8_t>& packet);
    bool FromServer(Session& s, const sockaddr_in& from);
    void End(Session& s, bool ok);

    LoadOptions options_;
    int epoll_ = -1;
    std::vector<Session> sessions_;
    LoadResult result_;
    int live_ = 0;
};

}  // namespace tftpload
