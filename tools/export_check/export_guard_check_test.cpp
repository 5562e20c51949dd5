/*
 * Tests the guard check on sample sources: which KVR_API texts count as definitions, what name
 * each one hands the guard, how .def entries become function names, and the order and wording of
 * the reported problems.
 */
#include "export_guard_check.h"

#include <gtest/gtest.h>

#include "export_table.h"

namespace kvr::exportcheck {
namespace {

TEST(ExportGuardCheck, FindsGuardedAndUnguardedDefinitions) {
  // The raw text covers a commented-out definition, a declaration, braces inside strings and
  // comments, an export without a result, a check before the guard, a statement after it, an
  // unguarded body, and "returnGuardExport" run together as one word. Only the first two are
  // absent from the expected list.
  const SourceFile source{"a.cpp", R"(
// KVR_API(int) InAComment() { return 1; }
KVR_API(int) Declared(int x);
KVR_API(int)
Guarded(uint8_t* out, int n) {
  return kvr::GuardExport("Guarded", -3, [&] {
    if (!out) return -3;  // "}" in a comment
    const char* brace = "}{";
    return n + (brace[0] == '}' ? 1 : 0);
  });
}
KVR_API(void) Nothing() { GuardExport("Nothing", [] {}); }
KVR_API(int) CheckedFirst(int* p) {
  if (!p) return 0;
  return GuardExport("CheckedFirst", 0, [&] { return *p; });
}
KVR_API(int) WorkAfter() {
  return GuardExport("WorkAfter", 0, [] { return 1; });
  Other();
}
KVR_API(int) Bare() { return 1; }
KVR_API(int) returnGuard() { returnGuardExport("returnGuard", 0, [] { return 1; }); }
)"};
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& d : FindExportDefinitions(source)) found.emplace_back(d.function, d.guardedAs);
  const std::vector<std::pair<std::string, std::string>> expected = {{"Guarded", "Guarded"}, {"Nothing", "Nothing"},
                                                                     {"CheckedFirst", ""},   {"WorkAfter", ""},
                                                                     {"Bare", ""},           {"returnGuard", ""}};
  EXPECT_EQ(found, expected);
}

TEST(ExportGuardCheck, TakesTheFunctionsTheDefBindsNotThePublicNames) {
  std::string error;
  const auto functions =
      DefFunctions("EXPORTS\n  ?REZO01Initialize@@YGHXZ=REZO01Initialize @3\n  KVRSentKey @33\n", &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(functions, (std::vector<std::string>{"REZO01Initialize", "KVRSentKey"}));
}

TEST(ExportGuardCheck, HoldsEveryDefFunctionToTheGuard) {
  const std::vector<SourceFile> sources = {
      {"one.cpp",
       "KVR_API(int) A() { return GuardExport(\"A\", 0, [] { return 1; }); }\n"
       "KVR_API(int) B() { return GuardExport(\"A\", 0, [] { return 1; }); }\n"},
      {"two.cpp",
       "KVR_API(int) C() { return 1; }\n"
       "KVR_API(int) D() { return GuardExport(\"D\", 0, [] { return 1; }); }\n"
       "KVR_API(int) D() { return GuardExport(\"D\", 0, [] { return 2; }); }\n"},
  };
  // Duplicate and missing reports come first, in .def order, then the guard reports in
  // function-name order. D's two copies are both guarded as "D", so they add no guard report.
  const std::vector<std::string> expected = {
      "D: defined 2 times",
      "E: no definition among the export sources",
      "B (one.cpp): guarded as \"A\"",
      "C (two.cpp): the body is not one GuardExport statement",
  };
  EXPECT_EQ(CheckGuardedExports({"A", "B", "C", "D", "E"}, sources), expected);
}

}  // namespace
}  // namespace kvr::exportcheck
