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

// Device discovery and queries.
KVR_API(int) KVRRX720OpenSensor();
KVR_API(int) CheckDeviceStatus(uint8_t* status);
KVR_API(int) KVRGetDrive(uint8_t* out);
KVR_API(int) KVRRX720Exist();
KVR_API(int) KVRGetInquiry(uint8_t* out);
KVR_API(int) KVRRX720SetMode(int code, int32_t* parameter, uint8_t* bytes);

// Login state and the hidden area (count × 512-byte blocks).
KVR_API(int) GetLoginOutStatus();
KVR_API(int) HiddenAreaReadA(int block, int count, uint8_t* buffer);
KVR_API(int) HiddenAreaWriteA(int block, int count, const uint8_t* buffer);
// Login (operation 404 or 660) with the token of the last capture, or logout
// (405 or 661); always 1.
KVR_API(int) KVRRX720GetMode(uint32_t selector, const int32_t* operation, const uint8_t* token);

// Capture, templates and identification.
KVR_API(int) KVRRX720Extract(uint8_t* preview, uint8_t* tokenBlock, uint8_t* templ, unsigned long* templLen,
                             uint32_t timeoutMs);
KVR_API(int) KVRRX720GenFeature(uint8_t** templs, uint8_t* merged, unsigned long* mergedLen);
KVR_API(int) KVRRX720Identify1(uint8_t* reference);
KVR_API(int) KVRRX720Identify2(uint8_t* candidate);
KVR_API(int) KVRRX720Identify3();
KVR_API(void) KVRRX720AbortExtract();
