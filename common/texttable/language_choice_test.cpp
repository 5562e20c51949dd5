#include "language_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvr::texttable {
namespace {

struct Row {
  std::vector<uint16_t> languageIds;
  uint16_t tarvik;
  uint16_t sensorPollex;
};

TEST(LanguageChoice, EveryListedLanguageIdPicksItsTableInBothPrograms) {
  const Row rows[] = {
      {{0x0804}, 135, 1004},
      {{0x0404, 0x0C04, 0x1004, 0x1404}, 136, 1006},
      {{0x0411}, 138, 1005},
      {{0x0412}, 158, 1023},
      {{0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}, 161, 1019},
      {{0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C}, 164, 1043},
      {{0x0410, 0x0810}, 160, 1026},
      {{0x0413, 0x0813}, 162, 1041},
      {{0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A,
        0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A},
       165, 1044},
      {{0x040D}, 159, 1025},
      {{0x0419}, 163, 1042},
      // English, and ids without a table of their own: Portuguese, US English,
      // Brazilian Portuguese, Swedish, neutral ids, and regional variants the
      // list leaves out (Chinese of Singapore is Traditional, Russian of Moldova is not listed).
      {{0x0409, 0x0809, 0x0816, 0x0416, 0x041D, 0x0000, 0x0007, 0x0004, 0x0819, 0x180C, 0x0C10}, 137, 1007},
  };
  for (const Row& row : rows) {
    for (uint16_t id : row.languageIds) {
      EXPECT_EQ(ResourceIdForLanguage(Program::Tarvik, id), row.tarvik) << std::hex << id;
      EXPECT_EQ(ResourceIdForLanguage(Program::SensorPollex, id), row.sensorPollex) << std::hex << id;
    }
  }
}

}  // namespace
}  // namespace kvr::texttable
