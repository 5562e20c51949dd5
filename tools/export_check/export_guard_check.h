// Every export must run its work under the export guard
// (common/export_guard): a source check of each library's export sources
// against the functions its .def file binds.
#pragma once

#include <string>
#include <vector>

namespace kvr::exportcheck {

struct SourceFile {
  std::string path;
  std::string text;
};

struct ExportDefinition {
  std::string function;
  std::string path;
  // The name the body hands the guard, empty when the body is not one guarded
  // statement ("return GuardExport("Name", ...);" or, without a result,
  // "GuardExport("Name", ...);").
  std::string guardedAs;
};

// The exported functions (KVR_API) defined in a source text.
std::vector<ExportDefinition> FindExportDefinitions(const SourceFile& source);

// Lines describing each problem: a function of the .def without a definition
// in the sources, defined twice, or not guarded under its own name; and an
// exported function of the sources that is not guarded.
std::vector<std::string> CheckGuardedExports(const std::vector<std::string>& defFunctions,
                                             const std::vector<SourceFile>& sources);

}  // namespace kvr::exportcheck
