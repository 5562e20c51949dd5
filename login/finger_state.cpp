/*
 * Gives the shared session record its starting state: an empty password and hint with their
 * limits, a reset probe and sweeps, no selected finger, an 8-bit 150-by-150 grey preview over an
 * all-white image, cleared ticks and flags, and the login selector and codes. Fields not named
 * here keep whatever the memory held.
 */
#include "finger_state.h"

namespace kvr::login {

void InitialiseSharedFinger(CFinger& finger) {
  finger.passwordLength = 0;
  finger.hintLength = 0;
  finger.passwordCipher[0] = 0;
  finger.password[0] = 0;
  finger.hint[0] = 0;
  finger.hintLimit = kHintLimit;
  finger.passwordLimit = kPasswordLimit;
  ResetRecord(finger.probe);
  finger.sweeps = EnrolmentSweeps{};
  finger.selectedFinger = -1;
  finger.extractTimeoutMs = kExtractTimeoutMs;

  PreviewBitmapHeader& bitmap = finger.previewBitmap;
  bitmap = PreviewBitmapHeader{};
  bitmap.width = kCaptureSide;
  bitmap.height = kCaptureSide;
  bitmap.planes = 1;
  bitmap.bitCount = 8;
  bitmap.sizeImage = uint32_t(kCaptureImageBytes);
  bitmap.coloursUsed = 256;
  // Entry i has blue, green and red all equal to i, so a pixel's byte is its grey level.
  for (size_t i = 0; i < bitmap.palette.size(); ++i) bitmap.palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  finger.previewImage.fill(255);

  finger.verifiedUntil = 0;
  finger.loginTick = 0;
  finger.removalTick = 0;
  finger.passwordSet = 0;
  finger.verifyPassed = 0;
  finger.loginSelector = login_token::SelectorOfPattern(kLoginTokenPattern);
  finger.unusedWords = {404, 405};
  finger.loginCode = 660;
  finger.logoutCode = 661;
}

}  // namespace kvr::login
