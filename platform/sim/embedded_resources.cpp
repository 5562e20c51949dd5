/*
 * Keeps one process-wide table of the resources that modules register at start-up, and answers
 * lookups by module, type and id. Each EmbeddedResource constructor records the host module that
 * holds the bytes, the type in upper case and the id. FindEmbeddedResource maps the caller's
 * address to a module path the same way and scans the table under its mutex. On Windows, lookups
 * go to the platform's module resources instead.
 */
#include "embedded_resources.h"

#include <cctype>
#include <mutex>
#include <vector>

#include "machine.h"
#include "sim_ports.h"
#if defined(_WIN32)
#include "platform/win32/win32_platform.h"
#endif

namespace kvr::platform::sim {
namespace {

struct Entry {
  std::string modulePath;
  std::string type;  // upper case: resource type names do not depend on case
  uint16_t id;
  ResourceBytes bytes;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct Table {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// Built on first use: registrations run during static initialisation.
Table& Resources() {
  static Table table;
  return table;
}

}  // namespace

EmbeddedResource::EmbeddedResource(const char* type, uint16_t id, const uint8_t* data, uint32_t size) {
  Table& table = Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The module is found from the data pointer itself, so each resource belongs to the module whose
  // image holds its array.
  table.entries.push_back({HostModulePath(data), Upper(type), id, {data, size}});
}

std::optional<ResourceBytes> FindEmbeddedResource(const void* addressInModule, const std::string& type, uint16_t id) {
#if defined(_WIN32)
  auto found = win32::Win32Platform().modules.FindModuleResource(addressInModule, type, id);
  // The failure code is copied into this thread's last error, so callers read it the same way on
  // every host.
  if (!found) SetLastErrorOfThread(win32::Win32Platform().system.LastError());
  return found;
#else
  const std::string module = HostModulePath(addressInModule);
  const std::string wanted = Upper(type);
  Table& table = Resources();
  std::lock_guard<std::mutex> lock(table.mutex);
  bool typeSeen = false;
  for (const Entry& entry : table.entries) {
    if (entry.modulePath != module || entry.type != wanted) continue;
    typeSeen = true;
    if (entry.id == id) return entry.bytes;
  }
  // Mirrors the Windows lookup. If the module has the type but no entry has the id, the error is
  // name not found; if the type is absent, it is type not found. For example, FIXTURE with id 8
  // gives name not found.
  SetLastErrorOfThread(typeSeen ? error::kResourceNameNotFound : error::kResourceTypeNotFound);
  return std::nullopt;
#endif
}

}  // namespace kvr::platform::sim
