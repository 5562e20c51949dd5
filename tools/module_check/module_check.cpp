/*
 * Checks a built module before delivery. It reads the imports, the version resource and the
 * debug-link section through pe::Image, and CheckModule compares them with the Expectations that
 * DeliveredExpectations builds from a version and the deliverable module names. Problems are
 * collected as text lines rather than stopping at the first one, except when the image does not
 * parse at all. The version resource is reached through the resource directory's type, name and
 * language levels, then walked as nested blocks by ParseVersionBlock.
 */
#include "module_check.h"

#include <algorithm>
#include <cctype>

#include "pe_image.h"

namespace kvr::modulecheck {
namespace {

// ASCII lower-casing, so library names compare regardless of case.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The RT_VERSION resource type id, and the signature that starts VS_FIXEDFILEINFO.
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// One node of a version resource: wLength, wValueLength, wType, a UTF-16 key,
// padding to 32 bits, the value, padding, then children up to wLength.
struct VersionBlock {
  std::string key;
  // valueOffset is a file offset, and valueBytes is always in bytes whatever the block's type.
  uint64_t valueOffset = 0, valueBytes = 0;
  std::vector<VersionBlock> children;
};

std::optional<VersionBlock> ParseVersionBlock(const pe::Image& image, uint64_t at, uint64_t end, int depth) {
  // Blocks nest at most four levels below the top, which bounds recursion on damaged data. A
  // header needs 6 bytes inside both the parent and the file.
  if (depth > 4 || at + 6 > end || !image.Has(at, 6)) return std::nullopt;
  const uint16_t length = image.U16(at);
  const uint16_t valueLength = image.U16(at + 2);
  const uint16_t type = image.U16(at + 4);
  const uint64_t blockEnd = at + length;
  // A length under 6 would not cover the block's own header, and the children loop relies on every
  // length being at least 6 so that it always advances.
  if (length < 6 || blockEnd > end) return std::nullopt;
  VersionBlock block;
  uint64_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > blockEnd) return std::nullopt;
    const uint16_t c = image.U16(p);
    if (!c) break;
    // Non-ASCII key characters become '?', and the keys compared later are ASCII.
    block.key += c < 0x80 ? static_cast<char>(c) : '?';
  }
  // Skip the key's terminating zero and round up to 4. For the key "VS_VERSION_INFO" in a block at
  // 0x100, the zero ends at 0x126 and the value starts at 0x128.
  p = (p + 2 + 3) & ~uint64_t(3);
  block.valueOffset = p;
  block.valueBytes = type == 1 ? uint64_t(valueLength) * 2 : valueLength;  // text values count UTF-16 units
  if (p + block.valueBytes > blockEnd) {
    // Some writers count the text value in bytes; anything beyond the block is damage.
    if (type != 1 || p + valueLength > blockEnd) return std::nullopt;
    // The byte count fits, so the value is taken as everything up to the block's end.
    block.valueBytes = blockEnd - p;
  }
  p = (p + block.valueBytes + 3) & ~uint64_t(3);
  while (p + 6 <= blockEnd) {
    auto child = ParseVersionBlock(image, p, blockEnd, depth + 1);
    if (!child) return std::nullopt;
    // Advance by the child's own length, already checked to lie within this block, then align to
    // 4.
    p = (p + image.U16(p) + 3) & ~uint64_t(3);
    block.children.push_back(std::move(*child));
  }
  return block;
}

std::string Utf16Text(const pe::Image& image, uint64_t offset, uint64_t bytes) {
  std::string text;
  // Reads stay inside the file because block values never pass their block and ReadVersionInfo
  // checked the whole resource with Has. A zero unit ends the text early.
  for (uint64_t p = offset; p + 2 <= offset + bytes; p += 2) {
    const uint16_t c = image.U16(p);
    if (!c) break;
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

// Follows one level of the resource tree: the entry with the given id (or the
// first entry when id is null). Returns the entry's data field.
std::optional<uint32_t> ResourceEntry(const pe::Image& image, uint64_t table, const uint32_t* id) {
  if (!image.Has(table, 16)) return std::nullopt;
  // A resource directory's 16-byte header ends with the counts of named entries and id entries.
  // Both kinds follow as 8-byte entries.
  const uint32_t count = uint32_t(image.U16(table + 12)) + image.U16(table + 14);
  if (!image.Has(table + 16, 8ull * count)) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = table + 16 + 8ull * i;
    const uint32_t name = image.U32(entry);
    // With an id, only entries whose high bit is clear (integer ids, not name strings) can match.
    // Without an id, the first entry of any kind is taken.
    if (!id || (!(name & 0x80000000u) && name == *id)) return image.U32(entry + 4);
  }
  return std::nullopt;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  // Searches raw bytes, so only single-byte copies of the text are found.
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::string Dotted(const uint16_t (&v)[4]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

}  // namespace

std::optional<std::vector<ImportedLibrary>> ReadImports(const std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<std::vector<ImportedLibrary>> {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto image = pe::Image::Parse(bytes, error);
  if (!image) return std::nullopt;
  std::vector<ImportedLibrary> libraries;
  const uint32_t rva = image->Directory(pe::kImportDirectory).rva;
  // No import directory gives an empty list, unlike a directory whose RVA maps nowhere, which is
  // an error.
  if (!rva) return libraries;
  const auto table = image->RvaToOffset(rva);
  if (!table) return fail("import directory outside the image");
  const uint64_t thunkSize = image->Is64() ? 8 : 4;
  const uint64_t ordinalFlag = image->Is64() ? 1ull << 63 : 1ull << 31;
  // Import descriptors are 20 bytes each: the lookup table RVA at 0, the name RVA at 12 and the
  // address table RVA at 16.
  for (uint64_t d = *table;; d += 20) {
    if (!image->Has(d, 20)) return fail("import directory runs off the image");
    const uint32_t lookup = image->U32(d), nameRva = image->U32(d + 12), address = image->U32(d + 16);
    if (!lookup && !nameRva && !address) break;  // the all-zero entry ends the list
    ImportedLibrary library;
    const auto name = image->TextAt(nameRva);
    if (!name) return fail("import name outside the image");
    library.name = *name;
    // The lookup table names the functions; old linkers leave it out and only
    // the address table (unbound) has them.
    const auto thunks = image->RvaToOffset(lookup ? lookup : address);
    if (!thunks) return fail("import lookup table outside the image");
    for (uint64_t t = *thunks;; t += thunkSize) {
      if (!image->Has(t, thunkSize)) return fail("import lookup table runs off the image");
      const uint64_t thunk = image->Is64() ? image->U64(t) : image->U32(t);
      if (!thunk) break;
      // An ordinal import keeps the low 16 bits and is written "#N", so it never matches a name in
      // newerOnly.
      if (thunk & ordinalFlag) {
        library.functions.push_back("#" + std::to_string(thunk & 0xFFFF));
      } else {
        // A name thunk, truncated to 32 bits as an RVA, points to a 2-byte hint followed by the
        // name.
        const auto function = image->TextAt(static_cast<uint32_t>(thunk) + 2);  // after the hint
        if (!function) return fail("imported function name outside the image");
        library.functions.push_back(*function);
      }
    }
    libraries.push_back(std::move(library));
  }
  return libraries;
}

std::optional<VersionInfo> ReadVersionInfo(const std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<VersionInfo> {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto image = pe::Image::Parse(bytes, error);
  if (!image) return std::nullopt;
  const pe::DataDirectory resources = image->Directory(pe::kResourceDirectory);
  // Unlike missing imports, a module without resources is a failure, because it then has no
  // version resource.
  if (!resources.rva) return fail("no resources");
  const auto root = image->RvaToOffset(resources.rva);
  if (!root) return fail("resource directory outside the image");
  const uint32_t versionType = kRtVersion;
  // Type, then name, then language: each level points to the next directory
  // (high bit set) by its offset from the root.
  const auto byType = ResourceEntry(*image, *root, &versionType);
  if (!byType) return fail("no version resource");
  if (!(*byType & 0x80000000u)) return fail("damaged resource tree");
  // Only the first name and the first language are followed, so a module with several version
  // resources is judged by the first.
  const auto byName = ResourceEntry(*image, *root + (*byType & 0x7FFFFFFF), nullptr);
  if (!byName || !(*byName & 0x80000000u)) return fail("damaged resource tree");
  const auto byLanguage = ResourceEntry(*image, *root + (*byName & 0x7FFFFFFF), nullptr);
  // The language level must point to a data entry (high bit clear), whose offset is also measured
  // from the root.
  if (!byLanguage || (*byLanguage & 0x80000000u)) return fail("damaged resource tree");
  const uint64_t dataEntry = *root + *byLanguage;
  if (!image->Has(dataEntry, 16)) return fail("damaged resource tree");
  // The data entry holds the data's RVA at 0 and its size at 4. Unlike the tree offsets, the first
  // field is an RVA.
  const auto data = image->RvaToOffset(image->U32(dataEntry));
  const uint32_t size = image->U32(dataEntry + 4);
  if (!data || !image->Has(*data, size)) return fail("version resource outside the image");

  const auto top = ParseVersionBlock(*image, *data, *data + size, 0);
  if (!top || top->key != "VS_VERSION_INFO") return fail("malformed version resource");
  // 52 bytes is the size of the fixed file information. The file version halves sit at 8 and 12,
  // and the product version halves at 16 and 20.
  if (top->valueBytes < 52 || image->U32(top->valueOffset) != kFixedFileInfoSignature)
    return fail("version resource without fixed file information");
  VersionInfo info;
  const uint64_t fixed = top->valueOffset;
  const uint32_t fileMs = image->U32(fixed + 8), fileLs = image->U32(fixed + 12);
  const uint32_t productMs = image->U32(fixed + 16), productLs = image->U32(fixed + 20);
  // Each 32-bit half splits into two 16-bit parts, so fileMs 0x00020003 and fileLs 0x00040005 give
  // 2.3.4.5.
  const uint16_t file[4] = {uint16_t(fileMs >> 16), uint16_t(fileMs), uint16_t(fileLs >> 16), uint16_t(fileLs)};
  const uint16_t product[4] = {uint16_t(productMs >> 16), uint16_t(productMs), uint16_t(productLs >> 16),
                               uint16_t(productLs)};
  std::copy(file, file + 4, info.fileVersion);
  std::copy(product, product + 4, info.productVersion);
  for (const auto& group : top->children) {
    if (group.key != "StringFileInfo") continue;
    // The string tables of all languages are merged, and a key repeated in a later table
    // overwrites the earlier text. Any group other than StringFileInfo is skipped.
    for (const auto& table : group.children)
      for (const auto& entry : table.children)
        info.strings[entry.key] = Utf16Text(*image, entry.valueOffset, entry.valueBytes);
  }
  return info;
}

std::optional<std::string> DebugLink(const std::vector<uint8_t>& bytes) {
  // A parse failure or a missing section gives nothing. A .gnu_debuglink section whose raw range
  // lies outside the file is passed over, and the next one is tried.
  const auto image = pe::Image::Parse(bytes, nullptr);
  if (!image) return std::nullopt;
  for (const auto& s : image->Sections()) {
    if (s.name != ".gnu_debuglink" || !image->Has(s.rawOffset, s.rawSize)) continue;
    std::string name;
    // The text stops at the first zero byte or at the end of the raw data.
    for (uint64_t p = s.rawOffset; p < uint64_t(s.rawOffset) + s.rawSize && bytes[p]; ++p)
      name += static_cast<char>(bytes[p]);
    return name;
  }
  return std::nullopt;
}

Expectations DeliveredExpectations(const std::string& version, const std::vector<std::string>& deliverables) {
  Expectations e;
  e.version = version;
  // Present from Windows 98 (first edition) on; anything else a module needs
  // (WtsApi32, WNASPI32) it loads by name when the running Windows has it.
  e.libraries = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll",
                 "comdlg32.dll", "ole32.dll",  "oleaut32.dll", "rpcrt4.dll", "setupapi.dll", "cfgmgr32.dll",
                 "version.dll",  "winmm.dll",  "ws2_32.dll", "msvcrt.dll", "msimg32.dll"};
  // Deliverables are added lower-cased, matching the lower-cased import names in CheckModule, so
  // modules may import one another.
  for (const auto& d : deliverables) e.libraries.insert(Lower(d));
  // Late arrivals that the compiler's runtime or our code are known to reach
  // for: each is missing from at least one Windows between 98 and Vista, and
  // importing it directly keeps the module from loading there at all.
  const char* kernel32[] = {
      "AddVectoredExceptionHandler", "RemoveVectoredExceptionHandler", "GetModuleHandleExA", "GetModuleHandleExW",
      "GetTickCount64", "FindFirstVolumeA", "FindFirstVolumeW", "FindNextVolumeA", "FindNextVolumeW",
      "FindVolumeClose", "GetVolumeNameForVolumeMountPointA", "GetVolumeNameForVolumeMountPointW",
      "GetVolumePathNameA", "GetVolumePathNameW", "CreateHardLinkA", "CreateHardLinkW", "CreateSymbolicLinkA",
      "CreateSymbolicLinkW", "GetFileSizeEx", "SetFilePointerEx", "TryEnterCriticalSection", "SwitchToThread",
      "SignalObjectAndWait", "InitializeConditionVariable", "SleepConditionVariableCS", "SleepConditionVariableSRW",
      "WakeConditionVariable", "WakeAllConditionVariable", "InitializeSRWLock", "AcquireSRWLockExclusive",
      "AcquireSRWLockShared", "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "InitOnceExecuteOnce",
      "GetSystemTimePreciseAsFileTime", "FlsAlloc", "FlsFree", "FlsGetValue", "FlsSetValue", "GetNativeSystemInfo",
      "IsWow64Process", "GetLogicalProcessorInformation", "GetFinalPathNameByHandleA", "GetFinalPathNameByHandleW",
      "GetFileInformationByHandleEx", "CancelIoEx", "GetThreadId", "GetProcessId", "GlobalMemoryStatusEx",
      "VerifyVersionInfoA", "VerifyVersionInfoW", "QueueUserWorkItem", "CreateTimerQueueTimer",
      // NT family only: Windows 98 and Me do not support them.
      "GetHandleInformation", "SetHandleInformation", "SetProcessAffinityMask"};
  // Keys are "library!function", with the library in lower case and the function in the case it is
  // imported with, which is the form CheckModule looks up.
  for (const char* f : kernel32) e.newerOnly.insert(std::string("kernel32.dll!") + f);
  const char* advapi32[] = {"RegGetValueA", "RegGetValueW", "RegDeleteKeyExA", "RegDeleteKeyExW"};
  for (const char* f : advapi32) e.newerOnly.insert(std::string("advapi32.dll!") + f);
  const char* shell32[] = {"SHGetFolderPathA", "SHGetFolderPathW", "SHGetKnownFolderPath"};
  for (const char* f : shell32) e.newerOnly.insert(std::string("shell32.dll!") + f);
  const char* user32[] = {"SetProcessDPIAware", "PrintWindow", "GetLayeredWindowAttributes"};
  for (const char* f : user32) e.newerOnly.insert(std::string("user32.dll!") + f);
  // The 64-bit time and file-status functions came with the C runtime of XP.
  const char* msvcrt[] = {"_fstat64", "_stat64", "_wstat64", "_time64", "_ctime64", "_localtime64", "_gmtime64",
                          "_mktime64", "_findfirst64", "_findnext64", "_wfindfirst64", "_wfindnext64",
                          "_aligned_malloc", "_aligned_free", "_vscprintf", "___lc_codepage_func", "__pctype_func"};
  for (const char* f : msvcrt) e.newerOnly.insert(std::string("msvcrt.dll!") + f);
  // The virtual PC, the emulated device and the switch and hook that bring
  // them in, by the texts they leave in code, type information and symbols.
  e.markers = {"KVR_VIRTUAL_PC", "3kvr8platform3sim", "3kvr8emulator", "UsePlatformForTests"};
  return e;
}

std::vector<std::string> CheckModule(const std::vector<uint8_t>& bytes, const std::vector<std::string>& debugSymbols,
                                     const Expectations& expected) {
  std::vector<std::string> problems;
  std::string error;
  const auto image = pe::Image::Parse(bytes, &error);
  // An image that does not parse yields only the parse error, and no other check runs.
  if (!image) return {error};

  // A string table alone (for long section names) may stay.
  if (image->SymbolCount()) problems.push_back("has a symbol table (" + std::to_string(image->SymbolCount()) + " records)");
  int debugSections = 0;
  // This is a prefix test. Parse has already resolved long "/<offset>" names, so .debug sections
  // with long names are counted too.
  for (const auto& s : image->Sections()) debugSections += s.name.rfind(".debug", 0) == 0;
  if (debugSections) problems.push_back("carries " + std::to_string(debugSections) + " debug sections");

  if (const auto imports = ReadImports(bytes, &error)) {
    for (const auto& library : *imports) {
      const std::string name = Lower(library.name);
      // A library outside the allowed set is reported once, and its functions are not checked
      // further.
      if (!expected.libraries.count(name)) {
        problems.push_back("imports " + library.name + ", which not every Windows from 98 to Vista has");
        continue;
      }
      for (const auto& f : library.functions)
        if (expected.newerOnly.count(name + "!" + f))
          problems.push_back("imports " + library.name + "!" + f + ", which older Windows lack; bind it at run time");
    }
  } else {
    problems.push_back("imports unreadable: " + error);
  }

  if (const auto version = ReadVersionInfo(bytes, &error)) {
    // Both versions must match expected.version exactly as a dotted text of all four parts.
    if (Dotted(version->fileVersion) != expected.version)
      problems.push_back("file version " + Dotted(version->fileVersion) + ", expected " + expected.version);
    if (Dotted(version->productVersion) != expected.version)
      problems.push_back("product version " + Dotted(version->productVersion) + ", expected " + expected.version);
    // Each of these string entries must exist in some string table and be nonempty.
    for (const char* key : {"FileDescription", "ProductName", "FileVersion", "ProductVersion"}) {
      const auto found = version->strings.find(key);
      if (found == version->strings.end() || found->second.empty())
        problems.push_back(std::string("version resource lacks ") + key);
    }
  } else {
    problems.push_back("version resource: " + error);
  }

  for (const auto& marker : expected.markers) {
    // Each marker is looked for both in the module's bytes and in the debug symbol names passed
    // in. Only the first matching symbol is reported.
    if (Contains(bytes, marker)) problems.push_back("contains test-only code: \"" + marker + "\"");
    const auto symbol = std::find_if(debugSymbols.begin(), debugSymbols.end(),
                                     [&](const std::string& s) { return s.find(marker) != std::string::npos; });
    if (symbol != debugSymbols.end()) problems.push_back("links test-only code: " + *symbol);
  }
  return problems;
}

}  // namespace kvr::modulecheck
