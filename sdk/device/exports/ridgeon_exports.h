// Ridgeon's exported functions (standard-call, undecorated; ordinals in Ridgeon.def).
#pragma once

#include <cstdint>

#include "common/kvr_export.h"

KVR_API(int) KVRAESCipher(uint8_t* data, const uint8_t* key, int keyLength, int dataLength);
KVR_API(int) KVRAESDeCipher(uint8_t* data, const uint8_t* key, int keyLength, int dataLength);
KVR_API(int) KVRSentKey(const uint8_t* key0, const uint8_t* key1, const uint8_t* key2);
KVR_API(int) KVRChangeKey(int slot);
KVR_API(int) KVREnDES(uint8_t* data, int length);
KVR_API(int) KVRDeDES(uint8_t* data, int length);
