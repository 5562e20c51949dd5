/*
 * Reads and writes REG_BINARY and REG_DWORD values for the RegistryPort. Each call opens its key,
 * does one read or write and closes the key again, so no handle outlives the call. Reads check the
 * stored type and give nothing when it differs, and writes create any missing keys on the path.
 */
#include "windows_headers.h"

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {
namespace {

HKEY RootHandle(RegistryRoot root) {
  // Any root other than LocalMachine maps to the current user's hive.
  return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool QueryValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName, DWORD expectedType,
                std::vector<uint8_t>& data) {
  HKEY key;
  if (RegOpenKeyExA(RootHandle(root), keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the type and the size in bytes.
  LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  // The data is fetched only if the stored type is the expected one; a DWORD asked for as binary
  // is treated as absent.
  if (status == ERROR_SUCCESS && type == expectedType) {
    data.resize(size);
    status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data.data(), &size);
    // Shrunk to what the second read really returned, in case the value changed between the two
    // queries.
    data.resize(size);
  }
  RegCloseKey(key);
  // Also false when the value exists but has another type, even though both queries succeeded.
  return status == ERROR_SUCCESS && type == expectedType;
}

bool SetValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName, DWORD type, const void* data,
              DWORD size) {
  HKEY key;
  // Creates the key, and any missing parents on the path, when it does not exist yet.
  if (RegCreateKeyExA(RootHandle(root), keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG status = RegSetValueExA(key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace

std::optional<std::vector<uint8_t>> Win32Registry::ReadBinary(RegistryRoot root, const std::string& keyPath,
                                                              const std::string& valueName) {
  std::vector<uint8_t> data;
  if (!QueryValue(root, keyPath, valueName, REG_BINARY, data)) return std::nullopt;
  return data;
}

bool Win32Registry::WriteBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                                const std::vector<uint8_t>& value) {
  return SetValue(root, keyPath, valueName, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

std::optional<uint32_t> Win32Registry::ReadDword(RegistryRoot root, const std::string& keyPath,
                                                 const std::string& valueName) {
  std::vector<uint8_t> data;
  // A REG_DWORD whose stored length is not 4 bytes is treated as absent.
  if (!QueryValue(root, keyPath, valueName, REG_DWORD, data) || data.size() != 4) return std::nullopt;
  // Built from little-endian bytes: 01 02 00 00 gives 0x0201, i.e. 513. The top byte is widened
  // first so the shift by 24 cannot overflow an int.
  return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
}

bool Win32Registry::WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                               uint32_t value) {
  const DWORD dword = value;
  return SetValue(root, keyPath, valueName, REG_DWORD, &dword, sizeof dword);
}

}  // namespace kvr::platform::win32
