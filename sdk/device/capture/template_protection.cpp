/*
 * Loads the 16-byte template key from a binary system setting and enciphers or deciphers a
 * template in place as 31 independent AES-128 blocks. The key is copied out of the setting only
 * after its size is checked.
 */
#include "template_protection.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/settings.h"
#include "sdk/device/cipher/aes.h"

namespace kvr::device {

std::optional<TemplateKey> LoadTemplateKey() {
  const auto value = platform::ReadBinarySetting("Ridgeon", "TemplateKey");
  if (!value || value->size() != 16) {
    platform::CurrentPlatform().system.DebugOutput("Ridgeon: setting TemplateKey missing or not 16 bytes");
    return std::nullopt;
  }
  TemplateKey key{};
  std::memcpy(key.data(), value->data(), key.size());
  return key;
}

void EncipherTemplate(const TemplateKey& key, uint8_t* templ) {
  const cipher::Aes aes(key.data(), key.size());
  // Each call rebuilds the key schedule; templ must hold at least 496 writable bytes.
  for (size_t at = 0; at < kProtectedTemplateBytes; at += 16) aes.EncryptBlock(templ + at, templ + at);
}

void DecipherTemplate(const TemplateKey& key, uint8_t* templ) {
  const cipher::Aes aes(key.data(), key.size());
  for (size_t at = 0; at < kProtectedTemplateBytes; at += 16) aes.DecryptBlock(templ + at, templ + at);
}

}  // namespace kvr::device
