// The one guard every export of every library runs its work under: nothing
// thrown may cross a library boundary, so whatever escapes the work (memory
// running out, above all) ends the call with the result the export names as
// its failure, and the process goes on.
//
//   KVR_API(int) CheckDeviceStatus(uint8_t* status) {
//     return kvr::GuardExport("CheckDeviceStatus", -3, [&] { ... });
//   }
//
// The export's whole body is that one statement, with the export's own name:
// the export check (tools/export_check) holds every name of each .def file to
// it.
#pragma once

#include <new>
#include <type_traits>

namespace kvr {

// Thrown by an export's work when the library cannot serve the call at all
// (for example, it could not join its shared state): the call ends with the
// export's failure result, without a debug line, as such calls always did.
struct ExportRefused {};

// Names the export whose work threw on the debug output. Never throws: with
// memory short the line may simply not appear.
void ReportEscapedException(const char* exportName, bool outOfMemory) noexcept;

template <typename Work>
using ExportResultOf = std::decay_t<std::invoke_result_t<Work&>>;

template <typename Work>
ExportResultOf<Work> GuardExport(const char* exportName, ExportResultOf<Work> failure, Work&& work) noexcept {
  // A failure code such as -3 would turn into true.
  static_assert(!std::is_same_v<ExportResultOf<Work>, bool>, "exports answer with integer codes, not bool");
  try {
    return work();
  } catch (const ExportRefused&) {
    return failure;
  } catch (const std::bad_alloc&) {
    ReportEscapedException(exportName, true);
    return failure;
  } catch (...) {
    ReportEscapedException(exportName, false);
    return failure;
  }
}

// For the exports that return nothing.
template <typename Work>
void GuardExport(const char* exportName, Work&& work) noexcept {
  static_assert(std::is_void_v<std::invoke_result_t<Work&>>, "an export with a result names its failure result");
  try {
    work();
  } catch (const ExportRefused&) {
  } catch (const std::bad_alloc&) {
    ReportEscapedException(exportName, true);
  } catch (...) {
    ReportEscapedException(exportName, false);
  }
}

}  // namespace kvr
