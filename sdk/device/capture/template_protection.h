// Templates cross the library's interface enciphered: 31 AES-128-ECB blocks
// (496 bytes) under the template key, the system-wide setting "TemplateKey".
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kvr::device {

constexpr size_t kProtectedTemplateBytes = 496;
// Deciphered templates go into a zero-filled buffer this large, so that the
// engine's reader never runs past the 496 meaningful bytes into stale data.
constexpr size_t kDecipheredTemplateRoom = 2048;

using TemplateKey = std::array<uint8_t, 16>;

// The delivered template key; nothing (and a debug line) when the setting is
// missing or not 16 bytes.
std::optional<TemplateKey> LoadTemplateKey();

void EncipherTemplate(const TemplateKey& key, uint8_t* templ);
void DecipherTemplate(const TemplateKey& key, uint8_t* templ);

}  // namespace kvr::device
