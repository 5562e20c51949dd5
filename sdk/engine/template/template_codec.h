// Templates: the compact byte form of a FeatureRecord. Coordinates are stored
// relative to an origin in 11-bit fields; optional per-minutia bytes and
// sections are announced by flag bits. The format carries no length, so the
// reader is told how many bytes it may look at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// 7 + 5 x 1023 + (1 + 4 x 63) + (2 + 127 x 127) + 1023: room for any record.
constexpr int kMaxTemplateSize = 22529;

// Writes the record into output (which must hold kMaxTemplateSize bytes, or
// the size the record needs). Points that do not fit the 11-bit offsets from
// the origin are left out. Returns the length, kEngineNullPointer, or
// kEngineValueOutOfRange for counts or field sides out of range (nothing is
// written then).
int WriteTemplate(const FeatureRecord& record, uint8_t* output);

// Reads a template from at most `available` bytes. Returns the number of
// bytes consumed, kEngineNullPointer, or kEngineMalformedTemplate (also when
// the template does not end within `available`).
int ReadTemplate(const uint8_t* bytes, size_t available, FeatureRecord& record);

}  // namespace kvr::engine
