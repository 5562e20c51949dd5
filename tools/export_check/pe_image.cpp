/*
 * Parses a PE file's header pointer, COFF header, optional-header data directories and section
 * table into an Image. The Image keeps a pointer to the caller's bytes, so that vector must
 * outlive it. Later lookups turn an RVA into a file offset through RvaToOffset, and readers
 * confirm each range with Has before the unchecked U16, U32 and U64 reads.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kvr::pe {

std::optional<Image> Image::Parse(const std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<Image> {
    if (error) *error = why;
    return std::nullopt;
  };
  Image image(bytes);
  if (!image.Has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return fail("not an MZ image");
  const uint32_t pe = image.U32(0x3C);
  // The offset at 0x3C gives the PE header, and the 24 bytes checked here cover the signature and
  // the 20-byte COFF header read below.
  if (!image.Has(pe, 24) || std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) return fail("no PE signature");
  const uint16_t sectionCount = image.U16(pe + 6);
  image.symbolTableOffset_ = image.U32(pe + 12);
  image.symbolCount_ = image.U32(pe + 16);
  const uint16_t optionalSize = image.U16(pe + 20);
  const uint64_t optional = pe + 24;
  if (!image.Has(optional, optionalSize) || optionalSize < 2) return fail("truncated optional header");
  const uint16_t magic = image.U16(optional);
  uint64_t directories;
  if (magic == 0x10B)
    directories = optional + 96;
  else if (magic == 0x20B)
    directories = optional + 112;
  else
    return fail("unknown optional header magic");
  image.is64_ = magic == 0x20B;
  // The directory count is the four bytes just before the directories. Only entries that fit in
  // the declared optional header size are read, so a 0xE0-byte PE32 header, with directories
  // starting at 96, keeps at most 16.
  if (directories <= optional + optionalSize) {
    const uint32_t declared = image.U32(directories - 4);
    const uint64_t room = (optional + optionalSize - directories) / 8;
    for (uint64_t i = 0; i < std::min<uint64_t>(declared, room); ++i)
      image.directories_.push_back({image.U32(directories + 8 * i), image.U32(directories + 8 * i + 4)});
  }
  const uint64_t sectionTable = optional + optionalSize;
  // The 40-byte section headers follow the optional header at its declared size, not at a fixed
  // offset.
  if (!image.Has(sectionTable, uint64_t(sectionCount) * 40)) return fail("truncated section table");
  for (int i = 0; i < sectionCount; ++i) {
    const uint64_t s = sectionTable + 40ull * i;
    Section section;
    for (int c = 0; c < 8 && bytes[s + c]; ++c) section.name += static_cast<char>(bytes[s + c]);
    section.virtualSize = image.U32(s + 8);
    section.virtualAddress = image.U32(s + 12);
    section.rawSize = image.U32(s + 16);
    section.rawOffset = image.U32(s + 20);
    image.sections_.push_back(section);
  }
  // Names longer than 8 bytes are "/<offset>" into the string table that
  // follows the symbol records.
  const uint64_t strings = uint64_t(image.symbolTableOffset_) + 18ull * image.symbolCount_;
  for (auto& section : image.sections_) {
    // Resolution needs a symbol table pointer, and a name that resolves to an empty text keeps its
    // "/<offset>" form.
    if (section.name.size() < 2 || section.name[0] != '/' || !image.symbolTableOffset_) continue;
    const uint64_t at = strings + std::strtoull(section.name.c_str() + 1, nullptr, 10);
    std::string name;
    for (uint64_t p = at; p < bytes.size() && bytes[p]; ++p) name += static_cast<char>(bytes[p]);
    if (!name.empty()) section.name = name;
  }
  return image;
}

DataDirectory Image::Directory(int index) const {
  // An index outside the directories read gives a zero entry, which callers treat as absent.
  return index >= 0 && size_t(index) < directories_.size() ? directories_[index] : DataDirectory{};
}

uint16_t Image::U16(uint64_t offset) const {
  const auto& b = *bytes_;
  return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

uint32_t Image::U32(uint64_t offset) const {
  const auto& b = *bytes_;
  // The top byte is widened to 32 bits before the shift, so a value of 0x80 or more does not shift
  // into an int's sign bit.
  return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | uint32_t(b[offset + 3]) << 24;
}

uint64_t Image::U64(uint64_t offset) const { return U32(offset) | uint64_t(U32(offset + 4)) << 32; }

std::optional<uint64_t> Image::RvaToOffset(uint32_t rva) const {
  for (const auto& s : sections_) {
    // Only the raw part of a section maps to the file, so an RVA in the virtual tail beyond
    // rawSize gives nothing. The offset found is not compared with the file length.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize) &&
        rva - s.virtualAddress < s.rawSize)
      return uint64_t(s.rawOffset) + (rva - s.virtualAddress);
  }
  return std::nullopt;
}

std::optional<std::string> Image::TextAt(uint32_t rva) const {
  const auto offset = RvaToOffset(rva);
  if (!offset) return std::nullopt;
  const auto& b = *bytes_;
  std::string text;
  for (uint64_t p = *offset; p < b.size(); ++p) {
    // An RVA that points at a zero byte gives an empty text.
    if (!b[p]) return text;
    text += static_cast<char>(b[p]);
  }
  return std::nullopt;
}

std::vector<std::string> Image::SymbolNames() const {
  // 18-byte records; a name is inline (8 bytes) or an offset into the string
  // table that follows the records. Auxiliary records are skipped.
  std::vector<std::string> names;
  const uint64_t table = symbolTableOffset_;
  const uint64_t strings = table + 18ull * symbolCount_;
  if (!table || !Has(table, 18ull * symbolCount_)) return names;
  const auto& b = *bytes_;
  for (uint32_t i = 0; i < symbolCount_; ++i) {
    const uint64_t record = table + 18ull * i;
    std::string name;
    if (U32(record) == 0) {
      for (uint64_t p = strings + U32(record + 4); p < b.size() && b[p]; ++p) name += static_cast<char>(b[p]);
    } else {
      for (int c = 0; c < 8 && b[record + c]; ++c) name += static_cast<char>(b[record + c]);
    }
    names.push_back(name);
    // Byte 17 counts auxiliary records, which are not read as names. The loop's own increment then
    // steps to the next primary record, so one auxiliary record moves i from 3 to 5.
    i += b[record + 17];
  }
  return names;
}

}  // namespace kvr::pe
