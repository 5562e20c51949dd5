// Bounds-checked reading of PE32 and PE32+ files: headers, sections, data
// directories and the places inside that RVAs point to. Shared by the
// export-table check and the delivered-module check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr::pe {

struct Section {
  std::string name;  // long names resolved through the string table
  uint32_t virtualAddress = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
};

struct DataDirectory {
  uint32_t rva = 0, size = 0;
};

// Data-directory slots used here.
enum DirectoryIndex { kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2 };

class Image {
 public:
  // Nothing on a file that is not a well-formed PE image (reason in error).
  static std::optional<Image> Parse(const std::vector<uint8_t>& bytes, std::string* error);

  const std::vector<uint8_t>& Bytes() const { return *bytes_; }
  bool Is64() const { return is64_; }
  uint32_t SymbolTableOffset() const { return symbolTableOffset_; }
  uint32_t SymbolCount() const { return symbolCount_; }
  const std::vector<Section>& Sections() const { return sections_; }
  DataDirectory Directory(int index) const;

  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_->size() && length <= bytes_->size() - offset;
  }
  // Callers check Has() first.
  uint16_t U16(uint64_t offset) const;
  uint32_t U32(uint64_t offset) const;
  uint64_t U64(uint64_t offset) const;
  // File offset of an RVA that lies in a section's raw data.
  std::optional<uint64_t> RvaToOffset(uint32_t rva) const;
  // A zero-terminated text at an RVA; nothing when it runs off the image.
  std::optional<std::string> TextAt(uint32_t rva) const;
  // The COFF symbol table's names (empty list when there is none).
  std::vector<std::string> SymbolNames() const;

 private:
  explicit Image(const std::vector<uint8_t>& bytes) : bytes_(&bytes) {}
  const std::vector<uint8_t>* bytes_;
  bool is64_ = false;
  uint32_t symbolTableOffset_ = 0, symbolCount_ = 0;
  std::vector<Section> sections_;
  std::vector<DataDirectory> directories_;
};

}  // namespace kvr::pe
