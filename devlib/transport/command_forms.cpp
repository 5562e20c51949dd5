/*
 * Sends one SCSI command block to a device over whichever transport RunVersionTest enabled: ASPI
 * through the lazily bound WNASPI32 functions, or SCSI pass-through through DeviceIoControl on the
 * device handle. SendDataIn and SendDirect each build their request in a static block and then
 * judge the result with Completed. RunVersionTest must run before any command, since until a
 * transport flag is set Transported() is false and every send fails. The time-out of the data-in
 * form comes from the shared state record, which LongTimeout raises for one scope.
 */
#include "command_forms.h"

#include <cstring>

#include "devlib/tessel_state.h"
#include "platform/platform.h"
#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"

namespace kvr::tessel {
namespace {

namespace pt = platform::scsi;
namespace aspi = platform::aspi;

// The direct form always uses this value, so a LongTimeout scope does not lengthen it.
constexpr uint32_t kDirectTimeoutSeconds = 2;
constexpr uint32_t kLongTimeoutSeconds = 6;
// The data-in form requests 24 sense bytes; the direct form requests none.
constexpr uint8_t kDataInSenseLength = 24;
// SendAspi checks the status up to 200 times, with Sleep(1) between checks, before it gives up.
constexpr int kAspiPolls = 200;
// With 32-bit pointers: the 44-byte request, sense at 48, data at 80.
constexpr size_t kSenseOffset = pt::kStructSize + 4;
// With the 44-byte request, sense sits at 48 and data at 80, which leaves 32 bytes of sense room
// for the 24 requested.
constexpr size_t kDataOffset = pt::kStructSize + 36;
constexpr size_t kDataInReturn = 512;

// Process-wide request buffers: one command at a time per process.
uint8_t dataInBlock[kDataOffset + kDataInReturn];
// Same size as dataInBlock up to its data offset (kStructSize + 36), with no data area, because
// the direct form hands BuildDirect the caller's pointer.
uint8_t directBlock[pt::kStructSize + 4 + 32];
uint8_t aspiBlock[aspi::kExecuteBlockSize];

// MakeRequest builds the request, and the sense fields are then overwritten so that every request
// places its sense at kSenseOffset.
pt::Request PassThroughRequest(const std::vector<uint8_t>& cdb, uint8_t senseLength, uint8_t direction,
                               uint32_t length, uint32_t timeout) {
  pt::Request request = pt::MakeRequest(cdb.data(), static_cast<uint8_t>(cdb.size()), direction, length, timeout);
  request.senseLength = senseLength;
  request.senseOffset = static_cast<uint32_t>(kSenseOffset);
  return request;
}

// A version that sets none of the flags (4.0, or a major version other than 4, 5 or 6) leaves this
// false, so both forms fail at once.
bool Transported() {
  const TesselState& state = Tessel();
  return state.aspi || state.nt5 || state.nt6;
}

// Direction None maps to ASPI flags 0. A status still pending after the last poll counts as
// failure, because only kStatusCompleted returns true.
bool SendAspi(const DeviceAddress& address, const std::vector<uint8_t>& cdb, Direction direction, uint32_t length,
              uint8_t* data) {
  if (!BindAspi()) return false;
  const uint8_t flags = direction == Direction::In    ? aspi::kFlagDataIn
                        : direction == Direction::Out ? aspi::kFlagDataOut
                                                      : 0;
  aspi::BuildExecute(aspiBlock, address.adapter, address.target, flags, cdb.data(), static_cast<uint8_t>(cdb.size()),
                     length, data);
  Tessel().sendAspiCommand(aspiBlock);
  auto& system = platform::CurrentPlatform().system;
  for (int poll = 0; poll < kAspiPolls && aspiBlock[aspi::kStatus] == aspi::kStatusPending; ++poll) system.Sleep(1);
  return aspiBlock[aspi::kStatus] == aspi::kStatusCompleted;
}

// A CHECK CONDITION comes back as a successful request with the status in the
// block; a short transfer leaves the caller's data incomplete. Both fail.
bool Completed(bool requestDone, const uint8_t* block, uint32_t length, bool wholeTransfer) {
  // Only the direct form passes wholeTransfer, so a data-in answer shorter than requested is still
  // accepted.
  if (!requestDone || block[pt::kScsiStatus] != 0) return false;
  return !wholeTransfer || pt::Get32(block, pt::kDataTransferLength) == length;
}

}  // namespace

// A worked case: 4.10 or 4.90 sets aspi, 5.x sets nt5, and 6.x sets nt6. A later call only adds
// flags, except that 4.0 clears aspi.
void RunVersionTest() {
  TesselState& state = Tessel();
  const auto version = platform::CurrentPlatform().system.Version();
  if (version.major == 6) state.nt6 = true;
  if (version.major == 5) state.nt5 = true;
  if (version.major == 4 && (version.minor == 10 || version.minor == 90)) state.aspi = true;
  if (version.major == 4 && version.minor == 0) state.aspi = false;
}

// Returns at once when both functions are already bound. The loaded module is kept even if binding
// fails, so a later call only retries the lookup by name.
bool BindAspi() {
  TesselState& state = Tessel();
  if (state.sendAspiCommand && state.getAspiSupportInfo) return true;
  auto& modules = platform::CurrentPlatform().modules;
  if (!state.aspiModule) state.aspiModule = modules.LoadModule(aspi::kModuleName);
  if (!state.aspiModule) return false;
  state.getAspiSupportInfo =
      reinterpret_cast<aspi::GetSupportInfoFunction>(modules.BindByName(state.aspiModule, aspi::kGetSupportInfoName));
  state.sendAspiCommand =
      reinterpret_cast<aspi::SendCommandFunction>(modules.BindByName(state.aspiModule, aspi::kSendCommandName));
  return state.sendAspiCommand && state.getAspiSupportInfo;
}

bool SendDataIn(const DeviceAddress& address, const std::vector<uint8_t>& cdb, uint16_t length, uint8_t* answer) {
  // A length above 512 fails before anything is sent. A length of 0 sends no data: None on ASPI,
  // kDataOut on pass-through.
  if (!Transported() || length > kDataInReturn) return false;
  if (Tessel().aspi) return SendAspi(address, cdb, length ? Direction::In : Direction::None, length, answer);
  pt::BuildBuffered(dataInBlock, sizeof dataInBlock,
                    PassThroughRequest(cdb, kDataInSenseLength, length ? pt::kDataIn : pt::kDataOut, length,
                                       Tessel().timeoutSeconds),
                    kDataOffset);
  uint32_t returned = 0;
  const bool done = platform::CurrentPlatform().storage.DeviceIoControl(
      address.handle, pt::kIoctlScsiPassThrough, dataInBlock, static_cast<uint32_t>(pt::kStructSize), dataInBlock,
      static_cast<uint32_t>(kDataOffset + length), &returned);
  // All 512 bytes are copied whether or not the command succeeded and however many bytes came
  // back.
  std::memcpy(answer, dataInBlock + kDataOffset, kDataInReturn);
  return Completed(done, dataInBlock, length, false);
}

bool SendDirect(const DeviceAddress& address, const std::vector<uint8_t>& cdb, Direction direction, uint32_t length,
                uint8_t* data) {
  if (!Transported()) return false;
  if (Tessel().aspi) return SendAspi(address, cdb, direction, length, data);
  pt::BuildDirect(directBlock, sizeof directBlock,
                  PassThroughRequest(cdb, 0, direction == Direction::In ? pt::kDataIn : pt::kDataOut, length,
                                     kDirectTimeoutSeconds),
                  data);
  uint32_t returned = 0;
  // The direct form sends any direction other than In, None included, as kDataOut.
  const bool done = platform::CurrentPlatform().storage.DeviceIoControl(
      address.handle, pt::kIoctlScsiPassThroughDirect, directBlock, static_cast<uint32_t>(pt::kStructSize), directBlock,
      static_cast<uint32_t>(sizeof directBlock), &returned);
  // A whole transfer is required here. For example, a length of 512 with 256 bytes moved fails.
  return Completed(done, directBlock, length, true);
}

// The destructor writes 2 rather than the value found at construction, so the time-out is 2 after
// any LongTimeout ends, even inside an outer one.
LongTimeout::LongTimeout() { Tessel().timeoutSeconds = kLongTimeoutSeconds; }
LongTimeout::~LongTimeout() { Tessel().timeoutSeconds = 2; }

}  // namespace kvr::tessel
