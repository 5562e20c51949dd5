// Templates come from a device, so the reader must take any bytes: it may
// only look at the bytes it is given, and whatever it accepts must survive a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/engine/template/template_codec.h"

namespace {

using kvr::engine::FeatureRecord;

// Decoded cells 120..125 carry no direction; the writer stores them as 127.
uint8_t NormalisedCell(uint8_t cell) { return (cell >= 120 && cell < kvr::engine::kNoValue) ? 127 : cell; }

// Compares only the first minutiaCount minutiae and singularPointCount points, so slots past the
// counts may differ. Only the first record's cells are normalised, since the second record already
// came from the writer.
bool SameRecord(const FeatureRecord& a, const FeatureRecord& b) {
  if (a.clarity != b.clarity || a.minutiaCount != b.minutiaCount || a.singularPointCount != b.singularPointCount ||
      a.field.width != b.field.width || a.field.height != b.field.height) {
    return false;
  }
  // The counts are known to be equal at this point, so indexing both records by a's count stays in
  // step.
  for (int i = 0; i < a.minutiaCount; ++i) {
    const auto& m = a.minutiae[i];
    const auto& n = b.minutiae[i];
    if (m.x != n.x || m.y != n.y || m.kind != n.kind || m.direction != n.direction || m.deviation != n.deviation ||
        m.density != n.density) {
      return false;
    }
  }
  for (int i = 0; i < a.singularPointCount; ++i) {
    const auto& p = a.singularPoints[i];
    const auto& q = b.singularPoints[i];
    if (p.x != q.x || p.y != q.y || p.kind != q.kind || p.direction != q.direction) return false;
  }
  // The whole stride-by-stride grid is compared, not just width by height.
  for (int cell = 0; cell < kvr::engine::kFieldStride * kvr::engine::kFieldStride; ++cell) {
    if (NormalisedCell(a.field.cells[cell]) != b.field.cells[cell]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the two records and the buffer are allocated once and reused across inputs.
  static auto first = std::make_unique<FeatureRecord>();
  static auto second = std::make_unique<FeatureRecord>();
  // WriteTemplate is given no length, so the buffer is sized for the largest template.
  static std::vector<uint8_t> written(kvr::engine::kMaxTemplateSize);

  const int consumed = kvr::engine::ReadTemplate(data, size, *first);
  // A negative result means the input was rejected, which is an allowed outcome.
  if (consumed < 0) return 0;
  // A count above size would mean the reader went past the input it was given.
  if (static_cast<size_t>(consumed) > size) {
    std::fprintf(stderr, "reader claims %d bytes of %zu\n", consumed, size);
    std::abort();
  }
  const int length = kvr::engine::WriteTemplate(*first, written.data());
  if (length < 0) {
    std::fprintf(stderr, "a record the reader accepted cannot be written: %d\n", length);
    std::abort();
  }
  const int reread = kvr::engine::ReadTemplate(written.data(), static_cast<size_t>(length), *second);
  // The reread must consume exactly the written length and must yield a record equal to the first.
  if (reread != length || !SameRecord(*first, *second)) {
    std::fprintf(stderr, "written template reads back differently (%d of %d bytes)\n", reread, length);
    std::abort();
  }
  return 0;
}
