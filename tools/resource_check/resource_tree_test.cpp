#include "resource_tree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvr::resourcecheck {
namespace {

// A PE32 image with one section at RVA 0x1000 (file offset 0x200) holding a
// resource tree: type "LANGUAGE" with resources 7 ("abc") and 8 ("de"), and
// the numbered type 16 with resource 1 ("v"); all in language 0x0409 but the last.
struct Tree {
  std::vector<uint8_t> image = std::vector<uint8_t>(0x1000, 0);
  void Put16(size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); }
  void Put32(size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); }
  static size_t At(uint32_t offsetInTree) { return 0x200 + offsetInTree; }
  void Directory(uint32_t at, uint16_t named, uint16_t numbered) {
    Put16(At(at) + 12, named);
    Put16(At(at) + 14, numbered);
  }
  void Entry(uint32_t at, uint32_t id, uint32_t target) {
    Put32(At(at), id);
    Put32(At(at) + 4, target);
  }
  void Data(uint32_t at, uint32_t rva, const std::string& bytes) {
    Put32(At(at), rva);
    Put32(At(at) + 4, static_cast<uint32_t>(bytes.size()));
    std::memcpy(&image[rva - 0x1000 + 0x200], bytes.data(), bytes.size());
  }

  Tree() {
    image[0] = 'M';
    image[1] = 'Z';
    Put32(0x3C, 0x80);
    std::memcpy(&image[0x80], "PE\0\0", 4);
    Put16(0x80 + 6, 1);
    Put16(0x80 + 20, 0xE0);
    const size_t optional = 0x80 + 24;
    Put16(optional, 0x10B);
    Put32(optional + 92, 16);
    Put32(optional + 112, 0x1000);  // resource directory
    Put32(optional + 116, 0x400);
    const size_t section = optional + 0xE0;
    Put32(section + 8, 0xE00);
    Put32(section + 12, 0x1000);
    Put32(section + 16, 0xE00);
    Put32(section + 20, 0x200);

    Directory(0x00, 1, 1);
    Entry(0x10, 0x80000000u | 0x200, 0x80000000u | 0x20);
    Entry(0x18, 16, 0x80000000u | 0x80);
    Directory(0x20, 0, 2);
    Entry(0x30, 7, 0x80000000u | 0x50);
    Entry(0x38, 8, 0x80000000u | 0x68);
    Directory(0x50, 0, 1);
    Entry(0x60, 0x0409, 0x100);
    Directory(0x68, 0, 1);
    Entry(0x78, 0x0409, 0x110);
    Directory(0x80, 0, 1);
    Entry(0x90, 1, 0x80000000u | 0xA0);
    Directory(0xA0, 0, 1);
    Entry(0xB0, 0, 0x120);
    Data(0x100, 0x1300, "abc");
    Data(0x110, 0x1310, "de");
    Data(0x120, 0x1320, "v");
    Put16(At(0x200), 8);
    const char* name = "LANGUAGE";
    for (int k = 0; k < 8; ++k) Put16(At(0x202) + 2 * k, static_cast<uint16_t>(name[k]));
  }
};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(ResourceTree, ReadsNamedAndNumberedTypes) {
  const Tree tree;
  std::string error;
  const auto resources = ReadResources(tree.image, &error);
  ASSERT_TRUE(resources) << error;
  ASSERT_EQ(resources->size(), 3u);
  const Resource& second = (*resources)[1];
  EXPECT_EQ(second.type, "LANGUAGE");
  EXPECT_EQ(second.name, "#8");
  EXPECT_EQ(second.language, 0x0409);
  EXPECT_EQ(std::string(tree.image.begin() + second.offset, tree.image.begin() + second.offset + second.size), "de");
  EXPECT_EQ((*resources)[2].type, "#16");
}

TEST(ResourceTree, MalformedTreesAreRefused) {
  struct Case {
    const char* name;
    uint32_t at;  // where the tree is damaged
    uint32_t value;
  };
  const Case cases[] = {
      {"data outside the image", 0x110, 0x9000},
      {"a subdirectory that loops back to the root", 0x3C, 0x80000000u},
      {"a name that runs off the image", 0x10, 0x80000000u | 0xFFF0},
      {"a data entry where a language level belongs", 0x34, 0x100},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.Put32(Tree::At(c.at), c.value);
    std::string error;
    EXPECT_FALSE(ReadResources(tree.image, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(ResourceTree, ComparesOneTypeWithWhatTheBuildCompiledIn) {
  const Tree tree;
  const auto resources = *ReadResources(tree.image, nullptr);
  EXPECT_TRUE(CompareResources(tree.image, resources, "LANGUAGE", {{7, Bytes("abc")}, {8, Bytes("de")}}).empty());
  EXPECT_EQ(CompareResources(tree.image, resources, "LANGUAGE", {{7, Bytes("abc")}, {8, Bytes("dX")}, {9, Bytes("")}}),
            (std::vector<std::string>{"LANGUAGE #8: bytes differ from the built table", "LANGUAGE #9: missing"}));
  EXPECT_EQ(CompareResources(tree.image, resources, "LANGUAGE", {{7, Bytes("abc")}}),
            (std::vector<std::string>{"LANGUAGE #8: not expected"}));
}

}  // namespace
}  // namespace kvr::resourcecheck
