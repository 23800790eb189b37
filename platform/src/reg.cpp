// Placeholder until the settings store lands: every key is missing and
// every write fails.
#include "platform/reg.h"

namespace reg {
std::string LastError() { return {}; }
LONG Key::Open(Hive, std::string_view, Key&) { return ERROR_FILE_NOT_FOUND; }
LONG Key::Create(Hive, std::string_view, Key&, bool) { return ERROR_WRITE_FAULT; }
LONG Key::QueryValue(std::string_view, uint32_t*, void*, uint32_t*) const { return ERROR_FILE_NOT_FOUND; }
LONG Key::SetValue(std::string_view, uint32_t, const void*, uint32_t) { return ERROR_WRITE_FAULT; }
LONG Key::DeleteValue(std::string_view) { return ERROR_FILE_NOT_FOUND; }
LONG Key::EnumValue(uint32_t, std::string&, uint32_t*, std::vector<uint8_t>*) const { return ERROR_NO_MORE_ITEMS; }
LONG Key::EnumKey(uint32_t, std::string&) const { return ERROR_NO_MORE_ITEMS; }
LONG Key::GetString(std::string_view, std::string&) const { return ERROR_FILE_NOT_FOUND; }
LONG Key::SetString(std::string_view, std::string_view) { return ERROR_WRITE_FAULT; }
LONG Key::GetDword(std::string_view, uint32_t&) const { return ERROR_FILE_NOT_FOUND; }
LONG Key::SetDword(std::string_view, uint32_t) { return ERROR_WRITE_FAULT; }
LONG Key::GetBinary(std::string_view, std::vector<uint8_t>&) const { return ERROR_FILE_NOT_FOUND; }
LONG Key::SetBinary(std::string_view, const std::vector<uint8_t>&) { return ERROR_WRITE_FAULT; }
LONG DeleteKey(Hive, std::string_view) { return ERROR_FILE_NOT_FOUND; }
std::string HivePath(Hive, bool) { return {}; }
}  // namespace reg
