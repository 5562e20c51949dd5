#include "embedded_resources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "virtual_pc.h"

namespace kvr::platform::sim {
namespace {

// The test program carries testing/fixture_resource.txt as resource 7 of type "FIXTURE".
TEST(ModuleResources, TheProgramFindsItsOwnResourceByTypeAndId) {
  VirtualPc pc;
  ModulePort& modules = pc.AsPlatform().modules;
  const auto found = modules.FindModuleResource(nullptr, "FIXTURE", 7);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->data), found->size), "fixture\r\nbytes");
  // Type names do not depend on case; an address inside the program names the same module.
  static const int inside = 0;
  const auto again = modules.FindModuleResource(&inside, "fixture", 7);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, found->data);
}

TEST(ModuleResources, AMissingResourceSaysWhatIsMissing) {
  VirtualPc pc;
  Platform& platform = pc.AsPlatform();
  EXPECT_FALSE(platform.modules.FindModuleResource(nullptr, "FIXTURE", 8));
  EXPECT_EQ(platform.system.LastError(), error::kResourceNameNotFound);
  EXPECT_FALSE(platform.modules.FindModuleResource(nullptr, "NOSUCHTYPE", 7));
  EXPECT_EQ(platform.system.LastError(), error::kResourceTypeNotFound);
}

#if !defined(_WIN32)
TEST(ModuleResources, AnotherModuleDoesNotShowTheProgramsResources) {
  // The C library is a module of its own.
  VirtualPc pc;
  EXPECT_FALSE(pc.AsPlatform().modules.FindModuleResource(reinterpret_cast<const void*>(&std::fopen), "FIXTURE", 7));
}
#endif

}  // namespace
}  // namespace kvr::platform::sim
