// The session record every process that loads SensorPollex shares. It lives
// in memory shared across processes, so it is one plain record: no pointers,
// no virtual functions, nothing that means something in one process only
// (the sweep buffers are addressed by index; the session id is kept as a GUID
// and turned into text when needed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/login_token_layout.h"
#include "login/user_data_layout.h"
#include "platform/ports/guid.h"

namespace kvr::login {

inline constexpr int kCaptureSide = 150;
inline constexpr size_t kCaptureImageBytes = size_t(kCaptureSide) * kCaptureSide;
inline constexpr size_t kPreviewRowBytes = 152;  // 150 pixels and 2 padding bytes
inline constexpr size_t kPreviewImageBytes = kPreviewRowBytes * kCaptureSide;
inline constexpr int32_t kExtractTimeoutMs = 5000;
inline constexpr int32_t kEnrolmentSweeps = 3;

// A device-independent bitmap header with a grey palette, laid out as
// Windows' BITMAPINFO so the dialogs can hand it to the drawing calls.
struct PreviewBitmapHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t coloursUsed = 0;
  uint32_t coloursImportant = 0;
  std::array<std::array<uint8_t, 4>, 256> palette{};  // blue, green, red, reserved
};

struct EnrolmentSweeps {
  int32_t count = 0;
  std::array<std::array<uint8_t, kHiddenSectorBytes>, kEnrolmentSweeps> features{};
};

struct CFinger {
  // alive time
  int32_t neverVerifyAgain;
  uint32_t aliveTimeMs;
  uint32_t verifiedUntil;  // tick count; 0xFFFFFFFF forever
  // capture
  std::array<uint8_t, kCaptureImageBytes> captureImage;
  std::array<uint8_t, login_token::kTokenBlockBytes> tokenBlock;
  int32_t extractTimeoutMs;
  // templates
  std::array<FingerRecord, kFingerSlots> fingers;
  FingerRecord probe;
  std::array<std::array<uint8_t, kHiddenSectorBytes>, 2> identifyWorkAreas;
  // user header
  std::array<uint8_t, kPublicKeyBytes> publicKey;
  int32_t showHint;
  std::array<uint8_t, kHintLimit + 1> hint;
  std::array<uint8_t, kPasswordLimit + 1> password;
  std::array<uint8_t, kPasswordBlockBytes + 1> passwordCipher;
  int32_t hintLength;
  int32_t passwordLength;
  int32_t hintLimit;
  int32_t passwordLimit;
  // enrolment
  int32_t selectedFinger;
  EnrolmentSweeps sweeps;
  // images
  std::array<uint8_t, kPreviewImageBytes> previewImage;
  int32_t mainProcessHandle;
  PreviewBitmapHeader previewBitmap;
  // device
  int32_t windowsMajor;
  std::array<uint8_t, login_token::kTokenBytes> loginToken;
  uint32_t loginSelector;
  std::array<int32_t, 2> unusedWords;
  int32_t loginCode;
  int32_t logoutCode;
  uint32_t loginTick;
  uint32_t removalTick;
  uint32_t ownerThreadId;
  uint8_t watchRemoval;
  uint8_t ready;
  int32_t openStatus;
  int32_t passwordSet;
  uint8_t verifyPassed;
  platform::Guid sessionId;
  char publicDriveLetter;
  char securedDriveLetter;
};
// Shared memory holds it byte for byte in every process and every build.
static_assert(std::is_trivially_copyable_v<CFinger>);
static_assert(std::is_standard_layout_v<CFinger>);

// The login token hides in the token block by this pattern; the SDK's login
// operation knows it by its selector.
inline constexpr int kLoginTokenPattern = 3;

// What the first process to attach sets up; later processes leave the shared
// record as it is.
void InitialiseSharedFinger(CFinger& finger);

}  // namespace kvr::login
