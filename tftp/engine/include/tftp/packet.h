// TFTP packets as the server speaks them (RFC 1350 with the option extension
// of RFC 2347, blksize of RFC 2348, timeout and tsize of RFC 2349), the four
// option scanners and the parse of a read or write request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tftp {

enum Opcode : uint8_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5, OACK = 6 };

// Error codes that the server sends (RFC 1350 numbering). 4, 5, 7 and 8 are
// never sent.
enum ErrorCode : uint16_t {
    kErrUndefined = 0,
    kErrFileNotFound = 1,
    kErrAccessViolation = 2,
    kErrDiskFull = 3,
    kErrFileExists = 6,
};

inline constexpr const char* kMsgOpenError = "Unspecified file opening error detected!";
inline constexpr const char* kMsgReadError = "Unspecified file reading error detected!";
inline constexpr const char* kMsgWriteError = "Unspecified file writing error detected!";

// The receive buffer of the engine; a longer datagram never arrives whole.
inline constexpr size_t kReceiveBufferSize = 8500;
inline constexpr uint16_t kDefaultBlockSize = 512;
inline constexpr uint16_t kMinBlockSize = 8;
inline constexpr uint16_t kMaxBlockSize = 8192;

// Which options the TFTP key allows (fTFTPOptions): bit 0 tsize, bit 1
// timeout, bit 2 blksize.
struct AllowedOptions {
    bool tsize = true;
    bool timeout = true;
    bool blksize = true;
    static AllowedOptions FromBits(uint32_t bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0}; }
};

// What the receive path hands to a new connection, besides the file name and
// the netascii flag.
struct RequestOptions {
    uint8_t requestKind = RRQ;     // 1 read, 2 write
    uint16_t blockSize = 0xFFFF;   // 0xFFFF: not requested
    int32_t timeout = -1;          // seconds; -1: not requested
    int32_t transferSize = -1;     // bytes; -1: not requested
    // Set by the engine when it put the secure-mode folder in front of the
    // name: that folder, as stored. The file is then opened beneath it (see
    // CTFTPFile::OpenForReadBeneath). Empty when nothing confines the name:
    // a download must then be readable by every user, and an upload may only
    // go where every user may write (see CTFTPFile::OpenForWrite).
    std::string folder;
};

// The four scanners. The area is the request from its second byte (the low
// byte of the opcode) to its end, read as a row of NUL-ended strings; names
// compare without regard to letter case and the first match wins.
bool ScanKeyword(const uint8_t* area, size_t areaLength, std::string_view name);
bool ScanFlagOption(const uint8_t* area, size_t areaLength, std::string_view name);
uint16_t ScanWordOption(const uint8_t* area, size_t areaLength, std::string_view name);
int32_t ScanLongOption(const uint8_t* area, size_t areaLength, std::string_view name);

// Decimal text to a 32-bit number as a C library with a 32-bit long converts
// it: leading blanks and one sign, digits up to the first other character, no
// digits give 0; values beyond the 32-bit range saturate at INT32_MIN/MAX.
int32_t DecimalToInt32(std::string_view text);

struct ParsedRequest {
    std::string fileName;    // as received (no folder in front yet)
    bool netascii = false;
    RequestOptions options;
};

// Takes a read or write request apart. nullopt for a datagram that is not a
// well-formed request: first byte not 0, opcode not 1 or 2, no NUL-ended or an
// empty file name. Options that `allowed` does not permit count as not
// requested; requested values are clamped as the server acknowledges them.
std::optional<ParsedRequest> ParseRequest(const uint8_t* datagram, size_t length, const AllowedOptions& allowed);

// The opcode of a datagram the server acts on, or 0 when it must be ignored:
// first byte not 0, opcode outside 1..5 (a client's OACK included), or too
// short for the fields of its opcode.
uint8_t ClassifyDatagram(const uint8_t* datagram, size_t length);

// Honoured options of a connection, in the bit order of the OACK.
enum OptionBits : uint8_t { kOptTsize = 1, kOptTimeout = 2, kOptBlksize = 4 };

// Packet builders; each returns the packet's length written into `out`.
size_t BuildAck(uint8_t* out, uint16_t block);
size_t BuildDataHeader(uint8_t* out, uint16_t block);
// An ERROR packet: opcode, code, the message and one NUL.
std::vector<uint8_t> BuildError(uint16_t code, std::string_view message);
// An OACK with the entries for the honoured options in the fixed order tsize,
// timeout, blksize. `tsize` is left out when not present.
std::vector<uint8_t> BuildOack(std::optional<int64_t> tsize, std::optional<int32_t> timeout,
                               std::optional<uint16_t> blksize);

inline uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void WriteBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace tftp
