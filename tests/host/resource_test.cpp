// The registration resource as the host reads it from the module file.
#include "hostsim/resource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/module.h"

namespace {

using testing_support::ExpectCleanEnd;
using testing_support::TheModule;

// The resource is checked first as raw bytes and then through DecodeResource, whose properties are
// compared by position, key and value. It is a ten-byte header followed by 13 properties, each a
// 16-byte head and a value filled up to a multiple of four. The words it holds are then matched
// with those global set-up reports at run time. Finally, damaged copies and unsuitable files must
// be refused with a ModuleError.
TEST(RegistrationResource, HeaderAndPropertyLayout) {
  const std::vector<std::uint8_t>& bytes = TheModule().Resource();
  ASSERT_EQ(bytes.size(), 362u);
  const std::uint8_t header[10] = {1, 0, 0, 0, 0, 0, 13, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
  // Four-character codes are stored last character first.
  EXPECT_EQ(std::memcmp(bytes.data() + 10, "TRKVdnik", 8), 0);

  // Offsets follow from the lengths: name starts at 30, so 30 + 16 + 36 = 82 is where catg starts.
  // The two bytes of eINF are filled to four, giving 230 + 16 + 4 = 250 for eGLO.
  const struct {
    const char* key;
    std::size_t offset;
    std::size_t length;
  } expected[] = {{"kind", 10, 4},  {"name", 30, 36}, {"catg", 82, 40},  {"8664", 138, 16},
                  {"ePVR", 170, 4}, {"eSVR", 190, 4}, {"eVER", 210, 4},  {"eINF", 230, 2},
                  {"eGLO", 250, 4}, {"eGL2", 270, 4}, {"eMNA", 290, 16}, {"qzFL", 322, 4},
                  {"qzRD", 342, 4}};
  const hostsim::DecodedResource r = hostsim::DecodeResource(bytes);
  ASSERT_EQ(r.properties.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    const auto& p = r.properties[i];
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(p.key, expected[i].key);
    EXPECT_EQ(p.vendor, "VKRT");
    EXPECT_EQ(p.id, 0u);
    EXPECT_EQ(p.offset, expected[i].offset);
    // The header leaves a remainder of 2, and since each property's size is a multiple of four,
    // the remainder never changes.
    EXPECT_EQ(p.offset % 4, 2u);
    EXPECT_EQ(p.value.size(), expected[i].length);
  }
}

TEST(RegistrationResource, Values) {
  const hostsim::DecodedResource r = hostsim::DecodeResource(TheModule().Resource());
  EXPECT_EQ(r.Find("kind")->Text(), "eFKT");
  EXPECT_EQ(r.Find("name")->Text(), "$$$/QZ/Effect/Name/Bandkey=Bandkey");
  // The first byte is the text's length: 1 + 34 = 35 bytes, filled to 36.
  EXPECT_EQ(r.Find("name")->value[0], 34);
  EXPECT_EQ(r.Find("catg")->Text(), "$$$/QZ/Effect/Category/Keying=Keying");
  EXPECT_EQ(r.Find("catg")->value[0], 36);
  // Unlike the names, this value has no length byte: 15 characters and a terminating zero make 16.
  EXPECT_EQ(r.Find("8664")->value,
            std::vector<std::uint8_t>(
                {'E', 'f', 'f', 'e', 'c', 't', 'M', 'a', 'i', 'n', 'E', 'x', 't', 'r', 'a', 0}));
  EXPECT_EQ(r.Find("ePVR")->Text(), "2.0");
  EXPECT_EQ(r.Find("eSVR")->Text(), "13.3");
  EXPECT_EQ(r.Find("eINF")->Word16(0), 0);
  EXPECT_EQ(r.Find("eMNA")->Text(), "QRNT Bandkey");
  EXPECT_EQ(r.Find("qzFL")->Word32(), 1u);
  EXPECT_EQ(r.Find("qzRD")->Word32(), 0u);
  // Fill bytes are zero.
  const auto& bytes = TheModule().Resource();
  EXPECT_EQ(bytes[30 + 16 + 35], 0);
  for (std::size_t at = 82 + 16 + 37; at < 82 + 16 + 40; ++at) EXPECT_EQ(bytes[at], 0);
  EXPECT_EQ(bytes[230 + 18], 0);
  EXPECT_EQ(bytes[230 + 19], 0);
}

TEST(RegistrationResource, WordsEqualWhatGlobalSetupReports) {
  const hostsim::DecodedResource r = hostsim::DecodeResource(TheModule().Resource());
  hostsim::Effect effect(TheModule());
  ASSERT_EQ(effect.GlobalSetup(), 0);
  // Neither side is a literal, so changing a word in only one of the two places fails here.
  EXPECT_EQ(r.Find("eVER")->Word32(), effect.Out().Version);
  EXPECT_EQ(r.Find("eGLO")->Word32(), effect.Out().Flags);
  EXPECT_EQ(r.Find("eGL2")->Word32(), effect.Out().Flags2);
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(RegistrationResource, DamagedResourcesAreRejectedWithAReason) {
  std::vector<std::uint8_t> bytes = TheModule().Resource();
  // The cut falls inside the value of catg, which starts at 98 and needs 40 bytes.
  std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + 100);
  EXPECT_THROW(hostsim::DecodeResource(truncated), hostsim::ModuleError);
  std::vector<std::uint8_t> longer = bytes;
  // The length is stored in the last four bytes of the head, lowest byte first, and only four
  // bytes of value follow it.
  longer[342 + 12] = 0xff;  // last property claims 255 bytes
  EXPECT_THROW(hostsim::DecodeResource(longer), hostsim::ModuleError);
  std::vector<std::uint8_t> extra = bytes;
  // Bytes left over after the last property are an error as well.
  extra.push_back(0);
  EXPECT_THROW(hostsim::DecodeResource(extra), hostsim::ModuleError);
}

TEST(ModuleLoading, MissingFilesAndExportsAreReported) {
  EXPECT_THROW(hostsim::Module("/nonexistent/Bandkey.so"), hostsim::ModuleError);
  // A file without the section is not a module.
  EXPECT_THROW(hostsim::Module("/bin/sh"), hostsim::ModuleError);
}

}  // namespace
