// kvr_texts: a program's language table as its loader sees it on a machine
// with a given default language and ANSI code page, line by line with
// numbers, so that a translator or tester can check a table.
//
//   kvr_texts <tarvik|sensorpollex> [--language 0x0804] [--code-page 936] [--bytes]
//   kvr_texts <tarvik|sensorpollex> --resource 157 [--code-page 949] [--bytes]
//
// The lines are shown in UTF-8, read back through the same code page; with
// --bytes each line also shows the bytes the program holds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/texttable/text_table.h"
#include "platform/sim/code_pages.h"
#include "platform/sim/virtual_pc.h"

namespace {

using kvr::texttable::LineTable;
using kvr::texttable::Program;

int Usage() {
  std::fprintf(stderr,
               "usage: kvr_texts <tarvik|sensorpollex> [--language ID] [--resource ID] [--code-page CP] [--bytes]\n"
               "  --language ID   the machine's default language id (default 0x0409)\n"
               "  --resource ID   one table by its resource id, whatever the language\n"
               "  --code-page CP  the machine's ANSI code page (default: the language's)\n"
               "  --bytes         also print each line's bytes in hexadecimal\n");
  return 2;
}

bool ParseNumber(const char* text, unsigned long limit, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 0);
  return end && *end == '\0' && end != text && *value <= limit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string name = argv[1];
  if (name != "tarvik" && name != "sensorpollex") return Usage();
  const Program program = name == "tarvik" ? Program::Tarvik : Program::SensorPollex;
  unsigned long language = 0x0409, resource = 0, codePage = 0;
  bool bytes = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--bytes") {
      bytes = true;
    } else if (option == "--language" && hasValue) {
      if (!ParseNumber(argv[++i], 0xFFFF, &language)) return Usage();
    } else if (option == "--resource" && hasValue) {
      if (!ParseNumber(argv[++i], 0xFFFF, &resource)) return Usage();
    } else if (option == "--code-page" && hasValue) {
      if (!ParseNumber(argv[++i], 0xFFFF, &codePage)) return Usage();
    } else {
      return Usage();
    }
  }

  kvr::platform::sim::VirtualPc pc;
  pc.System().SetDefaultLanguageId(static_cast<uint16_t>(language));
  if (codePage) pc.System().SetAnsiCodePage(static_cast<uint32_t>(codePage));
  kvr::platform::Platform& platform = pc.AsPlatform();
  const uint32_t machineCodePage = platform.system.AnsiCodePage();

  // This tool carries both programs' tables, as each program carries its own.
  const auto build = [&platform](uint16_t id, LineTable* lines) {
    const auto found = platform.modules.FindModuleResource(nullptr, kvr::texttable::kResourceType, id);
    if (!found) return false;
    *lines = LineTable::Build(found->data, found->size,
                              [&platform](const std::u16string& wide) { return platform.system.WideToAnsi(wide); });
    return true;
  };
  const auto show = [&platform, bytes](size_t k, const std::string& text, const char* note) {
    std::printf("%3zu  %s%s\n", k, kvr::platform::sim::WideToUtf8(platform.system.AnsiToWide(text)).c_str(), note);
    if (!bytes) return;
    std::printf("    ");
    for (unsigned char c : text) std::printf(" %02X", c);
    std::printf("\n");
  };

  if (resource) {
    LineTable lines;
    if (!build(static_cast<uint16_t>(resource), &lines)) {
      std::fprintf(stderr, "kvr_texts: no %s table %lu\n", name.c_str(), resource);
      return 1;
    }
    std::printf("%s table %lu, code page %u: %zu lines\n", name.c_str(), resource, machineCodePage, lines.Count());
    for (size_t k = 0; k < lines.Count(); ++k) show(k, lines.Line(k), "");
    return 0;
  }

  // The program's own view: its choice by language, and the English lines it
  // gets beyond the end of a shorter table.
  kvr::texttable::TextTable table(program, nullptr);
  LineTable english;
  if (!table.Load(platform) || !build(kvr::texttable::EnglishResourceId(program), &english)) {
    std::fprintf(stderr, "kvr_texts: the %s tables are missing\n", name.c_str());
    return 1;
  }
  std::printf("%s table %u for language 0x%04lX, code page %u: %zu lines\n", name.c_str(), table.ResourceId(),
              language, machineCodePage, table.LineCount());
  for (size_t k = 0; k < std::max(table.LineCount(), english.Count()); ++k)
    show(k, table.Text(k), k < table.LineCount() ? "" : "   (beyond the table: the English line)");
  return 0;
}
