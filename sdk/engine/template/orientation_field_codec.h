// The row-code stream of a template's orientation field: each row is coded
// with literals, repeats of the running value, packed small differences
// (two per byte) and skips over cells without value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// Writes the stream of the field's width x height cells (1..127 each) and
// returns its length, which never exceeds width x height bytes.
size_t EncodeOrientationField(const OrientationField& field, uint8_t* stream);

// Decodes a stream into field.cells for field.width x field.height (both
// 1..127, set by the caller; every cell must be kNoValue beforehand). Reads
// at most `available` bytes; returns the bytes consumed, or -1 when the
// stream does not end within them.
long DecodeOrientationField(const uint8_t* stream, size_t available, OrientationField& field);

}  // namespace kvr::engine
