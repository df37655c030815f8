// Texts from the host's string service are used as formats and copied into fixed fields: a
// hostile translation must neither overflow a field nor steer a format.
#include <gtest/gtest.h>

#include <string>

#include "bandkey/abi/records.h"
#include "host/text.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::ExpectCleanEnd;
using testing_support::TheModule;

// Translations are planted in the host's string service under these keys, the effect is run, and
// the names and messages it produces are read back. A translated format is accepted only if its
// conversions equal those of the default text; otherwise the default is used. Accepted text is
// then cut to its field, leaving room for the terminator. The last test calls SameConversions
// directly, the comparison behind that choice.
constexpr const char* kAboutKey = "$$$/QZ/Bandkey/LStr/0000";
constexpr const char* kHistogramKey = "$$$/QZ/Bandkey/LStr/0001";
constexpr const char* kChannelKey = "$$$/QZ/Bandkey/LStr/0002";
constexpr const char* kOutOfMemoryKey = "$$$/QZ/Bandkey/LStr/0009";

// Takes each character's length from its lead byte and checks the bytes after it. 0xC3 >> 5 is 6,
// so two bytes; 0xE2 >> 4 is 14, so three; a continuation byte in lead position gives 0 and fails.
bool IsValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    // Also catches a character cut off at the end of the string, and keeps the inner loop within
    // bounds.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Translations are set before Open, so that set-up already sees them. The message is copied out
// because the effect ends with this function.
std::string AboutWith(const hostsim::StringService::Translations& translations) {
  hostsim::Effect effect(TheModule());
  effect.Strings().SetTranslations(translations);
  effect.Open();
  effect.About();
  std::string about = effect.ReturnMessage();
  effect.Close();
  ExpectCleanEnd(effect);
  return about;
}

TEST(Translations, AreUsedWhenTheyAreSafe) {
  hostsim::Effect effect(TheModule());
  // The about text keeps the default's two %d, so it is accepted and receives 1 and 8; its %%
  // comes out as a single percent sign.
  effect.Strings().SetTranslations(
      {{kHistogramKey, "Histogramm"}, {kAboutKey, "Bandkey, Version %d.%d (100%%)"}});
  effect.Open();
  EXPECT_STREQ(effect.Definitions()[0].record.Name, "Histogramm");
  effect.About();
  EXPECT_EQ(effect.ReturnMessage(), "Bandkey, Version 1.8 (100%)");
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(Translations, LongNamesAreCutWithoutSplittingACharacter) {
  // The name field holds 31 bytes of text and a terminator. With a three-byte character, 28 + 3 =
  // 31 just fits, while 29 + 3 = 32 does not, so the result falls back to the 29 bytes before it.
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {std::string(60, 'n'), std::string(31, 'n')},
      // 30 ASCII bytes then a two-byte character: it would end at byte 32, so it goes whole.
      {std::string(30, 'a') + "\xC3\xA9" + "tail", std::string(30, 'a')},
      {std::string(29, 'a') + "\xC3\xA9" + "tail", std::string(29, 'a') + "\xC3\xA9"},
      {std::string(28, 'a') + "\xE2\x82\xAC" + "x", std::string(28, 'a') + "\xE2\x82\xAC"},
      {std::string(29, 'a') + "\xE2\x82\xAC", std::string(29, 'a')},
      {"\xF0\x9F\x94\x91 Key", "\xF0\x9F\x94\x91 Key"},
  };
  for (const auto& c : cases) {
    hostsim::Effect effect(TheModule());
    effect.Strings().SetTranslations({{kChannelKey, c.name}});
    effect.Open();
    const std::string name = effect.Definitions()[1].record.Name;
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(IsValidUtf8(name));
    effect.Close();
    ExpectCleanEnd(effect);  // also: no CopyString longer than the field
  }
}

TEST(Translations, AnAboutTextWithOtherConversionsFallsBackToTheDefault) {
  // Too few or too many conversions, other types, an added width and a lone percent sign are all
  // refused. Even "%5d.%d", which takes the same two integers, does not count as equal.
  for (const char* hostile : {"%s%s%s%n", "v%d", "v%d.%d.%d", "%x %d", "%5d.%d", "%"}) {
    SCOPED_TRACE(hostile);
    const std::string about = AboutWith({{kAboutKey, hostile}});
    EXPECT_EQ(about.rfind("Bandkey, v1.8#{cr}", 0), 0u) << about;
  }
}

TEST(Translations, AnAboutTextLongerThanTheMessageIsCut) {
  // The conversions match, so the translation is accepted; they lie beyond the cut, and only the
  // leading letters remain.
  const std::string about = AboutWith({{kAboutKey, std::string(400, 'z') + " %d.%d"}});
  EXPECT_EQ(about, std::string(ReturnMessageSize - 1, 'z'));
}

TEST(Translations, TheOutOfMemoryTextTakesNoConversions) {
  hostsim::Effect effect(TheModule());
  effect.Strings().SetTranslations({{kOutOfMemoryKey, "Kein Speicher: %s %d"}});
  ASSERT_EQ(effect.GlobalSetup(), 0);
  // The first allocation was the global record. A failed request is counted too, which is why the
  // next fault below is planned for the third.
  effect.FaultPlan().FailAt("NewHandle", 2, 0);
  EXPECT_EQ(effect.SequenceSetup(), ErrMemoryFull);
  EXPECT_EQ(effect.ReturnMessage(), "Not enough memory to execute Bandkey");

  // The new translation takes effect with the table already open. This text also passes through
  // formatting, as %% becomes one percent sign.
  effect.Strings().SetTranslations({{kOutOfMemoryKey, "Kein Speicher (100%%)"}});
  effect.FaultPlan().FailAt("NewHandle", 3, 0);
  EXPECT_EQ(effect.SequenceSetup(), ErrMemoryFull);
  EXPECT_EQ(effect.ReturnMessage(), "Kein Speicher (100%)");
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(TextChecks, ConversionsMustMatchTheDefaults) {
  // Conversions are compared by order, type and size, while plain text and %% are ignored. So %i
  // differs from %d although both take an int, and an unfinished % never matches.
  const struct {
    const char* candidate;
    const char* reference;
    bool same;
  } cases[] = {
      {"%d.%d", "v%d.%d", true}, {"a %d b %d %%", "%d%d", true},
      {"%d", "%d%d", false},     {"%d%d%d", "%d%d", false},
      {"%s", "", false},         {"100%%", "", true},
      {"%i%d", "%d%d", false},   {"%", "", false},
      {"%ld%d", "%d%d", false},  {"plain", "no conversions", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameConversions(c.candidate, c.reference), c.same) << c.candidate;
  // A null candidate is answered with false.
  EXPECT_FALSE(SameConversions(nullptr, "%d"));
}

}  // namespace
