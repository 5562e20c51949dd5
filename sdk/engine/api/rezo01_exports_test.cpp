// The engine through Ridgeon's export table: on Windows the functions are
// found by their decorated export names, as a foreign caller finds them; on
// Linux they are the library's plain C symbols.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/engine/api/rezo01.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// One pointer per export, in rezo01.h order. The non-Windows branch fills the struct by aggregate
// initialisation in this member order, so a member added out of order would bind the wrong symbol.
struct EngineExports {
  int(KVR_STDCALL* initialize)();
  int(KVR_STDCALL* finalize)();
  int(KVR_STDCALL* extract)(int, int, unsigned char*, unsigned char*, unsigned long*);
  int(KVR_STDCALL* generalize)(const unsigned char* const*, unsigned char*, unsigned long*, unsigned char);
  int(KVR_STDCALL* verify)(const unsigned char*, const unsigned char*);
  int(KVR_STDCALL* identifyStart)(const unsigned char*);
  int(KVR_STDCALL* identifyNext)(const unsigned char*);
  int(KVR_STDCALL* identifyEnd)();
  int(KVR_STDCALL* getParameter)(int, void*);
  int(KVR_STDCALL* setParameter)(int, Rezo01ParameterValue);
};

#if defined(_WIN32)
// The cast through void* turns GetProcAddress's generic procedure pointer into the exact function
// type. The ASSERT returns only from Bind, so the later binds still run.
template <typename Function>
void Bind(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  ASSERT_NE(nullptr, reinterpret_cast<void*>(function)) << name;
}

void LoadExports(EngineExports& e) {
  // A failed load or bind is fatal, and the test body checks HasFatalFailure so it never calls
  // through a null pointer.
  HMODULE module = LoadLibraryA("Ridgeon.dll");
  ASSERT_NE(nullptr, module);
  Bind(module, "?REZO01Initialize@@YGHXZ", e.initialize);
  Bind(module, "?REZO01Finalize@@YGHXZ", e.finalize);
  Bind(module, "?REZO01Extract@@YGHHHPAE0PAK@Z", e.extract);
  Bind(module, "?REZO01Generalize@@YGHPBQBEPAEPAKE@Z", e.generalize);
  Bind(module, "?REZO01Verify@@YGHPBE0@Z", e.verify);
  Bind(module, "?REZO01IdentifyStart@@YGHPBE@Z", e.identifyStart);
  Bind(module, "?REZO01IdentifyNext@@YGHPBE@Z", e.identifyNext);
  Bind(module, "?REZO01IdentifyEnd@@YGHXZ", e.identifyEnd);
  Bind(module, "?REZO01GetParameter@@YGHHPAX@Z", e.getParameter);
  Bind(module, "?REZO01SetParameter@@YGHHK@Z", e.setParameter);
  // The ordinals name the same functions.
  EXPECT_EQ(reinterpret_cast<void*>(e.initialize),
            reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(3))));
  EXPECT_EQ(reinterpret_cast<void*>(e.setParameter),
            reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(18))));
}
#else
void LoadExports(EngineExports& e) {
  e = {REZO01Initialize,    REZO01Finalize,     REZO01Extract,     REZO01Generalize,   REZO01Verify,
       REZO01IdentifyStart, REZO01IdentifyNext, REZO01IdentifyEnd, REZO01GetParameter, REZO01SetParameter};
}
#endif

// Repeats the device-layer sequence through the exports and checks the raw numbers a foreign
// caller sees; -3 is the not-initialised result.
TEST(Rezo01Exports, DeviceLayerSessionThroughTheExports) {
  EngineExports e{};
  LoadExports(e);
  if (::testing::Test::HasFatalFailure()) return;

  EXPECT_EQ(15, e.getParameter(10, nullptr));
  EXPECT_EQ(-3, e.getParameter(200, nullptr));
  ASSERT_EQ(0, e.initialize());
  for (auto [id, value] : {std::pair{10002, 3}, {10001, 1}, {200, 48}, {300, 48}, {1000, 800}}) {
    ASSERT_EQ(0, e.setParameter(id, static_cast<Rezo01ParameterValue>(value))) << "parameter " << id;
  }
  int32_t distance = 0;
  ASSERT_EQ(0, e.getParameter(20101, &distance));
  EXPECT_EQ(100, distance);
  std::vector<int32_t> multipliers(8);
  ASSERT_EQ(8, e.getParameter(20301, multipliers.data()));
  EXPECT_EQ((std::vector<int32_t>{187, 214, 288, 334, 145, 166, 224, 258}), multipliers);
  multipliers.resize(4);
  ASSERT_EQ(4, e.getParameter(20302, multipliers.data()));
  EXPECT_EQ((std::vector<int32_t>{991, 1014, 1117, 1140}), multipliers);
  // 10502 and 10512 are one-byte parameters, so each gets a uint8_t destination.
  uint8_t strength = 0;
  uint8_t coherence = 0;
  ASSERT_EQ(0, e.getParameter(10502, &strength));
  ASSERT_EQ(0, e.getParameter(10512, &coherence));
  EXPECT_EQ(50, strength);
  EXPECT_EQ(50, coherence);

  // Negative values travel through the unsigned argument.
  EXPECT_EQ(0, e.setParameter(200, static_cast<Rezo01ParameterValue>(-7)));
  // The -7 clamps to 0, and the -1 start value shows the get overwrote it.
  int32_t threshold = -1;
  ASSERT_EQ(0, e.getParameter(200, &threshold));
  EXPECT_EQ(0, threshold);
  // Array parameters take an address.
  const int32_t custom[4] = {1, 2, 3, 4};
  // An array set returns the count stored, 4, not 0.
  EXPECT_EQ(4, e.setParameter(20302, reinterpret_cast<Rezo01ParameterValue>(custom)));
  ASSERT_EQ(4, e.getParameter(20302, multipliers.data()));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), multipliers);

  const unsigned char templ[7] = {0, 0, 0, 8, 0x80, 0, 0};
  // With no identification started, IdentifyNext and IdentifyEnd both return -1000.
  EXPECT_EQ(-1000, e.identifyNext(templ));
  EXPECT_EQ(-1000, e.identifyEnd());
  EXPECT_EQ(-4, e.verify(nullptr, templ));
  unsigned char image[15 * 320] = {};
  unsigned long length = 99;
  // Extract refuses this call with -102 and leaves the length at 99, so a failed extraction keeps
  // the caller's value.
  EXPECT_EQ(-102, e.extract(15, 320, image, nullptr, &length));
  EXPECT_EQ(99u, length);
  EXPECT_EQ(-4, e.generalize(nullptr, nullptr, &length, 22));

  // Finalize succeeds once; the second call finds no engine and returns -3.
  EXPECT_EQ(0, e.finalize());
  EXPECT_EQ(-3, e.finalize());
}

}  // namespace
