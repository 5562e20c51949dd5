/*
 * Writes a FeatureRecord as a template and reads it back. WriteTemplate picks an origin from the
 * smallest coordinates, keeps only the points within 2047 of it, and sets a flag for each optional
 * part the kept points use. It then writes the flags, clarity, origin, minutia count, point words
 * with optional deviation bytes, singular points, the field stream and the density bytes.
 * ReadTemplate follows the same order and checks through TemplateReader that each part fits in the
 * given bytes before reading it. All multi-byte values are little-endian.
 */
#include "sdk/engine/template/template_codec.h"

#include <algorithm>
#include <cstring>

#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/orientation_field_codec.h"

namespace kvr::engine {

namespace {

// Flag bits of the first byte. Each one announces a part that is present only when the bit is set.
constexpr uint8_t kDeviationBytesFlag = 0x01;
constexpr uint8_t kSingularPointsFlag = 0x02;
constexpr uint8_t kOrientationFieldFlag = 0x04;
constexpr uint8_t kDensityBytesFlag = 0x08;
constexpr uint8_t kReservedFlags = 0xE0;  // bit 4 is ignored, bits 5-7 must be clear

// The origin is packed as ((x + 2048) << 12) | (y + 2048) in three bytes, so each coordinate must
// lie in -2048..2047.
constexpr int kOriginBias = 2048;  // origin coordinates are stored as 12-bit x + 2048
constexpr int kMinOrigin = -2048;
constexpr int kMaxOrigin = 2047;
constexpr int64_t kMaxOffset = 2047;  // 11-bit offsets from the origin
// The two kind bits allow 0..3. The reader rejects 3 for a minutia but accepts it for a singular
// point.
constexpr int kInvalidMinutiaKind = 3;

struct Origin {
  int32_t x = 0;
  int32_t y = 0;
};

// The offsets are computed in 64 bits so the subtraction cannot overflow. A point fits when both
// offsets are 0..2047, the range of the 11-bit fields.
bool Fits(const Origin& origin, int32_t x, int32_t y) {
  const int64_t dx = static_cast<int64_t>(x) - origin.x;
  const int64_t dy = static_cast<int64_t>(y) - origin.y;
  return dx >= 0 && dx <= kMaxOffset && dy >= 0 && dy <= kMaxOffset;
}

Origin FindOrigin(const FeatureRecord& record) {
  // With no points the origin is (0, 0), which packs to the bytes 00 08 80.
  if (record.minutiaCount == 0 && record.singularPointCount == 0) return {};
  int32_t x = INT32_MAX;
  int32_t y = INT32_MAX;
  for (int i = 0; i < record.minutiaCount; ++i) {
    x = std::min(x, record.minutiae[i].x);
    y = std::min(y, record.minutiae[i].y);
  }
  for (int i = 0; i < record.singularPointCount; ++i) {
    x = std::min(x, record.singularPoints[i].x);
    y = std::min(y, record.singularPoints[i].y);
  }
  // Clamping keeps the origin packable. Points below a clamped origin then get negative offsets
  // and Fits drops them. Example: a smallest x of -3000 gives an origin x of -2048, and the point
  // at -3000 is left out.
  return {std::clamp(x, kMinOrigin, kMaxOrigin), std::clamp(y, kMinOrigin, kMaxOrigin)};
}

// Word layout, low bits first: direction in bits 0-7, kind & 3 in bits 8-9, y offset in bits
// 10-20, x offset in bits 21-31. Callers pass only points that Fits accepted. Example: direction
// 200, kind 2 and offsets (10, 5) give 0x014016C8, which is written as C8 16 40 01.
void PutPointWord(uint8_t*& out, const Origin& origin, int32_t x, int32_t y, int32_t kind, uint8_t direction) {
  const uint32_t word = static_cast<uint32_t>(direction) | (static_cast<uint32_t>(kind & 0x3) << 8) |
                        (static_cast<uint32_t>(y - origin.y) << 10) | (static_cast<uint32_t>(x - origin.x) << 21);
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<uint8_t>(word >> shift);
}

class TemplateReader {
 public:
  TemplateReader(const uint8_t* bytes, size_t available) : bytes_(bytes), available_(available) {}
  // Byte, Little and Skip do not check bounds, so each read must be covered by an earlier Has.
  // While that rule holds, position never passes available and this subtraction cannot wrap.
  bool Has(size_t count) const { return available_ - position_ >= count; }
  uint8_t Byte() { return bytes_[position_++]; }
  uint32_t Little(int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes_[position_++]) << (8 * i);
    return value;
  }
  const uint8_t* Here() const { return bytes_ + position_; }
  size_t Left() const { return available_ - position_; }
  void Skip(size_t count) { position_ += count; }
  size_t position() const { return position_; }

 private:
  const uint8_t* bytes_;
  size_t available_;
  size_t position_ = 0;
};

struct PointWord {
  int32_t x;
  int32_t y;
  int32_t kind;
  uint8_t direction;
};

// Reverses PutPointWord. Offsets of 0..2047 are added to an origin of -2048..2047, so x and y come
// out in -2048..4094.
PointWord DecodePointWord(uint32_t word, const Origin& origin) {
  // The sums are kept as 16-bit signed values, as every reader of the format does.
  return {static_cast<int16_t>(origin.x + static_cast<int32_t>(word >> 21)),
          static_cast<int16_t>(origin.y + static_cast<int32_t>((word >> 10) & 0x7FF)),
          static_cast<int32_t>((word >> 8) & 0x3), static_cast<uint8_t>(word & 0xFF)};
}

}  // namespace

int WriteTemplate(const FeatureRecord& record, uint8_t* output) {
  // Counts and field sides are checked before anything is written, so a record out of range leaves
  // the output untouched.
  if (record.minutiaCount < 0 || record.minutiaCount > kMaxMinutiaCount || record.singularPointCount < 0 ||
      record.singularPointCount > kMaxSingularPointCount || record.field.width < 0 ||
      record.field.width > kMaxFieldSide || record.field.height < 0 || record.field.height > kMaxFieldSide) {
    return kEngineValueOutOfRange;
  }
  if (output == nullptr) return kEngineNullPointer;

  // The points are gathered before any byte is written because the flags and counts come first and
  // must describe only the points that are actually written.
  const Origin origin = FindOrigin(record);
  const Minutia* kept[kMinutiaCapacity];
  int keptMinutiae = 0;
  bool anyDeviation = false;
  bool anyDensity = false;
  for (int i = 0; i < record.minutiaCount; ++i) {
    const Minutia& minutia = record.minutiae[i];
    if (!Fits(origin, minutia.x, minutia.y)) continue;
    kept[keptMinutiae++] = &minutia;
    // The deviation and density flags come only from kept minutiae. One byte other than kNoValue
    // on a kept minutia turns the flag on.
    anyDeviation |= minutia.deviation != kNoValue;
    anyDensity |= minutia.density != kNoValue;
  }
  const SingularPoint* keptPoints[kSingularPointCapacity];
  int keptSingularPoints = 0;
  for (int i = 0; i < record.singularPointCount; ++i) {
    const SingularPoint& point = record.singularPoints[i];
    if (Fits(origin, point.x, point.y)) keptPoints[keptSingularPoints++] = &point;
  }
  // A field is written only when both sides are non-zero. A width with a height of 0 gives no
  // field section.
  const bool hasField = record.field.width != 0 && record.field.height != 0;

  uint8_t flags = 0;
  if (anyDeviation) flags |= kDeviationBytesFlag;
  if (keptSingularPoints > 0) flags |= kSingularPointsFlag;
  if (hasField) flags |= kOrientationFieldFlag;
  if (anyDensity) flags |= kDensityBytesFlag;

  uint8_t* out = output;
  *out++ = flags;
  *out++ = record.clarity;
  // Example: origin (100, 200) gives (2148 << 12) | 2248 = 0x8648C8, which is written as C8 48 86.
  const uint32_t originBits =
      (static_cast<uint32_t>(origin.x + kOriginBias) << 12) | static_cast<uint32_t>(origin.y + kOriginBias);
  for (int shift = 0; shift < 24; shift += 8) *out++ = static_cast<uint8_t>(originBits >> shift);
  *out++ = static_cast<uint8_t>(keptMinutiae);
  *out++ = static_cast<uint8_t>(keptMinutiae >> 8);
  for (int i = 0; i < keptMinutiae; ++i) {
    PutPointWord(out, origin, kept[i]->x, kept[i]->y, kept[i]->kind, kept[i]->direction);
    // With the flag set, every kept minutia writes this byte, kNoValue (255) included, so the
    // reader can step 5 bytes per minutia.
    if (anyDeviation) *out++ = kept[i]->deviation;
  }
  if (keptSingularPoints > 0) {
    *out++ = static_cast<uint8_t>(keptSingularPoints);
    for (int i = 0; i < keptSingularPoints; ++i) {
      PutPointWord(out, origin, keptPoints[i]->x, keptPoints[i]->y, keptPoints[i]->kind, keptPoints[i]->direction);
    }
  }
  // Sides are stored minus one, so 1..127 each fit in a byte. A record with no field is marked by
  // the missing flag.
  if (hasField) {
    *out++ = static_cast<uint8_t>(record.field.width - 1);
    *out++ = static_cast<uint8_t>(record.field.height - 1);
    out += EncodeOrientationField(record.field, out);
  }
  // Density bytes come last, in the order of the kept minutiae. The reader attaches them to the
  // minutiae it has already read.
  if (anyDensity) {
    for (int i = 0; i < keptMinutiae; ++i) *out++ = kept[i]->density;
  }
  return static_cast<int>(out - output);
}

int ReadTemplate(const uint8_t* bytes, size_t available, FeatureRecord& record) {
  if (bytes == nullptr) return kEngineNullPointer;
  TemplateReader reader(bytes, available);
  // Seven bytes is the smallest template: flags, clarity, origin and minutia count. When a later
  // check fails, the parts already read stay in record.
  if (!reader.Has(7)) return kEngineMalformedTemplate;
  const uint8_t flags = reader.Byte();
  if (flags & kReservedFlags) return kEngineMalformedTemplate;
  record.clarity = reader.Byte();
  const uint32_t originBits = reader.Little(3);
  // Example: the bytes 00 08 80 give 0x800800, which decodes to x = 0x800 - 2048 = 0 and y = 0.
  const Origin origin{static_cast<int32_t>(originBits >> 12) - kOriginBias,
                      static_cast<int32_t>(originBits & 0xFFF) - kOriginBias};
  const int minutiaCount = static_cast<int>(reader.Little(2));
  if (minutiaCount > kMaxMinutiaCount) return kEngineMalformedTemplate;

  const bool hasDeviation = flags & kDeviationBytesFlag;
  // One Has covers every minutia word and deviation byte, so the loop reads without further
  // checks.
  if (!reader.Has(static_cast<size_t>(minutiaCount) * (hasDeviation ? 5 : 4))) return kEngineMalformedTemplate;
  for (int i = 0; i < minutiaCount; ++i) {
    const PointWord word = DecodePointWord(reader.Little(4), origin);
    if (word.kind == kInvalidMinutiaKind) return kEngineMalformedTemplate;
    Minutia& minutia = record.minutiae[i];
    minutia.x = word.x;
    minutia.y = word.y;
    minutia.kind = word.kind;
    minutia.direction = word.direction;
    minutia.deviation = hasDeviation ? reader.Byte() : kNoValue;
    // Density is reset here and filled in from the trailing section only when its flag is set.
    minutia.density = kNoValue;
  }
  record.minutiaCount = minutiaCount;

  // The count is reset first, so a record filled by an earlier read keeps no stale singular
  // points.
  record.singularPointCount = 0;
  if (flags & kSingularPointsFlag) {
    if (!reader.Has(1)) return kEngineMalformedTemplate;
    const int pointCount = reader.Byte();
    if (pointCount > kMaxSingularPointCount || !reader.Has(static_cast<size_t>(pointCount) * 4)) {
      return kEngineMalformedTemplate;
    }
    for (int i = 0; i < pointCount; ++i) {
      const PointWord word = DecodePointWord(reader.Little(4), origin);
      record.singularPoints[i] = {word.x, word.y, word.kind, word.direction};
    }
    record.singularPointCount = pointCount;
  }

  // The field is cleared on every read. This empties any field left by an earlier read and gives
  // the decoder the all-kNoValue cells it requires.
  record.field.Clear();
  if (flags & kOrientationFieldFlag) {
    if (!reader.Has(2)) return kEngineMalformedTemplate;
    // Stored sides read as 1..256 here.
    const int width = reader.Byte() + 1;
    const int height = reader.Byte() + 1;
    // The record holds at most 127 x 127 blocks; a wider field cannot come
    // from a writer and would not fit.
    if (width > kMaxFieldSide || height > kMaxFieldSide) return kEngineMalformedTemplate;
    record.field.width = width;
    record.field.height = height;
    // The field stream carries no length. The decoder reports how many bytes it used, and the
    // reader skips that many.
    const long streamLength = DecodeOrientationField(reader.Here(), reader.Left(), record.field);
    if (streamLength < 0) return kEngineMalformedTemplate;
    reader.Skip(static_cast<size_t>(streamLength));
  }

  if (flags & kDensityBytesFlag) {
    // There is one density byte per minutia read, in the same order.
    if (!reader.Has(static_cast<size_t>(minutiaCount))) return kEngineMalformedTemplate;
    for (int i = 0; i < minutiaCount; ++i) record.minutiae[i].density = reader.Byte();
  }
  // Bytes after the template are left unread, so the result can be less than available.
  return static_cast<int>(reader.position());
}

}  // namespace kvr::engine
