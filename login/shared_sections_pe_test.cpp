// The built library's own section table: Windows shares a section between
// processes only when the file says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// Reads a little-endian 32-bit value, as PE headers store them; vector::at throws on an offset
// past the end of the file, so a truncated file ends the test with an exception instead of reading
// out of bounds.
uint32_t Word32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
uint16_t Word16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

// Section name -> characteristics, from the file's headers.
std::map<std::string, uint32_t> SectionTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, uint32_t> sections;
  // A file shorter than the DOS header, or a missing file, gives an empty table.
  if (file.size() < 0x40) return sections;
  // Offset 0x3C of the DOS header holds the file offset of the PE signature.
  const size_t pe = Word32(file, 0x3C);
  if (Word32(file, pe) != 0x00004550) return sections;  // "PE\0\0"
  const uint16_t count = Word16(file, pe + 6);
  // Section headers follow the 4-byte signature, the 20-byte file header and the optional header,
  // whose size is the 16-bit field at pe + 20.
  const size_t first = pe + 24 + Word16(file, pe + 20);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = first + 40 * i;
    // Each 40-byte header begins with an 8-byte name that is zero-padded but need not be
    // terminated; the c_str() round trip cuts it at the first zero.
    std::string name(reinterpret_cast<const char*>(&file.at(at)), 8);
    name = name.c_str();
    // Characteristics sit at offset 36 of each section header.
    sections[name] = Word32(file, at + 36);
  }
  return sections;
}

TEST(SensorPollexSections, FingerAndSharedatAreSharedReadWrite) {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string folder(exe);
  folder.resize(folder.find_last_of("\\/") + 1);
  const auto sections = SectionTable(folder + "SensorPollex.dll");
  ASSERT_FALSE(sections.empty()) << "SensorPollex.dll not found beside the test";
  const uint32_t sharedReadWrite = IMAGE_SCN_MEM_SHARED | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;
  for (const char* name : {".Finger", "SHAREDAT"}) {
    ASSERT_TRUE(sections.count(name)) << name;
    EXPECT_EQ(sections.at(name) & sharedReadWrite, sharedReadWrite) << name;
  }
}

}  // namespace
