#include "language_choice.h"

#include <algorithm>
#include <initializer_list>

namespace kvr::texttable {
namespace {

struct Choice {
  std::initializer_list<uint16_t> languageIds;
  uint16_t tarvik;
  uint16_t sensorPollex;
};

// Regional variants are listed one by one: a region without its own entry
// (Portuguese, Swedish ...) gets English, not a guess.
const Choice kChoices[] = {
    {{0x0804}, 135, 1004},                                // Chinese, Simplified
    {{0x0404, 0x0C04, 0x1004, 0x1404}, 136, 1006},        // Chinese, Traditional
    {{0x0411}, 138, 1005},                                // Japanese
    {{0x0412}, 158, 1023},                                // Korean
    {{0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}, 161, 1019},  // German
    {{0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C}, 164, 1043},  // French
    {{0x0410, 0x0810}, 160, 1026},                        // Italian
    {{0x0413, 0x0813}, 162, 1041},                        // Dutch
    {{0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A,
      0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A},
     165, 1044},                                          // Spanish
    {{0x040D}, 159, 1025},                                // Hebrew
    {{0x0419}, 163, 1042},                                // Russian
};

}  // namespace

uint16_t EnglishResourceId(Program program) { return program == Program::Tarvik ? 137 : 1007; }

uint16_t ResourceIdForLanguage(Program program, uint16_t languageId) {
  for (const Choice& choice : kChoices) {
    if (std::find(choice.languageIds.begin(), choice.languageIds.end(), languageId) != choice.languageIds.end())
      return program == Program::Tarvik ? choice.tarvik : choice.sensorPollex;
  }
  return EnglishResourceId(program);
}

}  // namespace kvr::texttable
