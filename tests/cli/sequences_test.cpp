// Frame patterns, frame lists and shards: what a batch of frames is made of, as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/frames.h"
#include "batch/shard.h"

namespace {

using ::testing::HasSubstr;

// Runs `parse` and hands back the message of the std::invalid_argument it throws. A parse that
// succeeds gives "(no error)", which contains none of the expected texts, so the caller's
// HasSubstr fails visibly. Other exception types pass through and fail the test. The parameter is
// a plain function pointer, so a lambda given here must capture nothing.
std::string ErrorOf(void (*parse)(const std::string&), const std::string& text) {
  try {
    parse(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no error)";
}

// Builds an expected list with `last` included when the step lands on it: Frames(1001, 1009, 2)
// gives 1001, 1003, 1005, 1007, 1009. The step must be positive, or the loop would not advance to
// its end.
std::vector<int> Frames(int first, int last, int step = 1) {
  std::vector<int> frames;
  for (int f = first; f <= last; f += step) frames.push_back(f);
  return frames;
}

TEST(FramePatterns, AreFoundInTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* folder;
    const char* head;
    const char* tail;
    int padding;
  };
  // The padding is the count of # or @ marks, or the width in %0Nd; a bare %d counts as 1. Marks
  // in a folder name ("take#2/") are no pattern, and a percent sign that starts no frame number
  // ("50%off") stays in the head.
  for (const Case& c : {
           Case{"plate.####.exr", "", "plate.", ".exr", 4},
           Case{"shots/a/plate.@@@@.png", "shots/a/", "plate.", ".png", 4},
           Case{"plate.%04d.exr", "", "plate.", ".exr", 4},
           Case{"plate.%d.exr", "", "plate.", ".exr", 1},
           Case{"plate_#.tif", "", "plate_", ".tif", 1},
           Case{"#######", "", "", "", 7},
           Case{"take#2/plate.%06d.exr", "take#2/", "plate.", ".exr", 6},
           Case{"50%off.%03d.png", "", "50%off.", ".png", 3},
       }) {
    const std::optional<engine::FramePattern> p = engine::FindPattern(c.path);
    // ASSERT rather than EXPECT, because the lines below dereference `p`, which must not be done
    // to an empty optional.
    ASSERT_TRUE(p) << c.path;
    EXPECT_EQ(p->folder, c.folder) << c.path;
    EXPECT_EQ(p->head, c.head) << c.path;
    EXPECT_EQ(p->tail, c.tail) << c.path;
    EXPECT_EQ(p->padding, c.padding) << c.path;
  }
  for (const char* plain : {"plate.1001.exr", "100%.png", "a%s.png", "take#2/plate.exr", ""})
    EXPECT_FALSE(engine::FindPattern(plain)) << plain;

  const auto find = [](const std::string& path) { engine::FindPattern(path); };
  EXPECT_THAT(ErrorOf(find, "a.##.b.##.exr"), HasSubstr("two frame numbers in one name"));
  EXPECT_THAT(ErrorOf(find, "a.%04d.#.exr"), HasSubstr("two frame numbers"));
  EXPECT_THAT(ErrorOf(find, "plate.%4d.exr"), HasSubstr("%4d would pad frame numbers with spaces; "
                                                        "write %04d"));
  // Eleven marks, one over the limit. The next case has a width too large for a 32-bit int and
  // must meet the same message rather than wrap round to a small width.
  EXPECT_THAT(ErrorOf(find, "plate.###########.exr"), HasSubstr("at most 10 digits"));
  EXPECT_THAT(ErrorOf(find, "plate.%0999999999999d.exr"), HasSubstr("at most 10 digits"));
}

TEST(FramePatterns, NameFramesAsPrintfPadsThemAndReadOnlyTheirOwnSpelling) {
  const engine::FramePattern four = *engine::FindPattern("in/plate.####.exr");
  const engine::FramePattern bare = *engine::FindPattern("plate.%d.exr");
  struct Case {
    // A reference, so the cases share `four` and `bare`, which must outlive the loop.
    const engine::FramePattern& pattern;
    int frame;
    const char* name;
  };
  // The minus sign counts towards the width, as in printf: -1 at width 4 is "-001". A number wider
  // than the padding is written whole, never cut.
  for (const Case& c :
       {Case{four, 1001, "in/plate.1001.exr"}, Case{four, 7, "in/plate.0007.exr"},
        Case{four, 0, "in/plate.0000.exr"}, Case{four, 12345, "in/plate.12345.exr"},
        Case{four, -1, "in/plate.-001.exr"}, Case{four, -12345, "in/plate.-12345.exr"},
        Case{bare, 3, "plate.3.exr"}, Case{bare, -3, "plate.-3.exr"}}) {
    EXPECT_EQ(c.pattern.Name(c.frame), c.name);
    // Name() includes the folder while FrameOf() is given the file name alone, so the folder's
    // length is dropped from the front: "in/plate.0007.exr" becomes "plate.0007.exr".
    const std::string file = std::string(c.name).substr(c.pattern.folder.size());
    EXPECT_EQ(c.pattern.FrameOf(file), c.frame) << file;
  }
  // A name belongs to the pattern only if Name() would spell it so. Frame 7 is "0007", hence "007"
  // is refused; 1234 needs no fifth digit, hence "01234" is; and 0 is "0000", hence "-000" is. The
  // last number is too large for an int.
  for (const char* other : {"plate.007.exr", "plate.01234.exr", "plate.-0001.exr", "plate.-000.exr",
                            "plate.abcd.exr", "plate..exr", "plate.1001.png", "other.1001.exr",
                            "plate.+001.exr", "plate.10 1.exr", "plate.99999999999.exr"})
    EXPECT_EQ(four.FrameOf(other), std::nullopt) << other;
  EXPECT_EQ(bare.FrameOf("plate.01.exr"), std::nullopt);
}

TEST(FrameLists, ReadRangesStepsAndLists) {
  struct Case {
    const char* text;
    std::vector<int> frames;
  };
  // Results are sorted and hold each frame once: "5,1-6" is just 1 to 6. A step need not land on
  // the end: 1001-1010x4 stops at 1009, since 1013 is past it. In "-5--3" the middle minus makes
  // the range and the others are signs.
  for (const Case& c : {
           Case{"1001-1005", Frames(1001, 1005)},
           Case{"1001-1009x2", Frames(1001, 1009, 2)},
           Case{"1001-1010x4", {1001, 1005, 1009}},
           Case{"1,5,10-20x5", {1, 5, 10, 15, 20}},
           Case{" 3 , 1 ,2", {1, 2, 3}},
           Case{"5,1-6", Frames(1, 6)},
           Case{"-5--3", {-5, -4, -3}},
           Case{"-2-1", Frames(-2, 1)},
           Case{"7", {7}},
           Case{"7-7", {7}},
           Case{"1-3x100", {1}},
       })
    EXPECT_EQ(engine::ParseFrameList(c.text), c.frames) << c.text;
}

TEST(FrameLists, SayWhatIsWrongWithTheItemAtFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  const auto parse = [](const std::string& text) { engine::ParseFrameList(text); };
  // Each error is matched as a substring, so a case may give only the telling part. An
  // out-of-range number such as 1000000000 gets a message of its own, while one with far too many
  // digits is reported as no frame number at all.
  for (const Case& c : {
           Case{"", "no frames given"},
           Case{"  ", "no frames given"},
           Case{"abc", "abc is not a frame number, a range (1001-2000) or a stepped range"},
           Case{"1,x", "x is not a frame number"},
           Case{"1-", "1- is not a frame number"},
           Case{"5x2", "5x2 is not a frame number"},
           Case{"1-10x", "1-10x is not"},
           Case{"1.5", "1.5 is not"},
           Case{"1-10y2", "1-10y2 is not"},
           Case{"10-5", "10-5 runs backwards; write 5-10"},
           Case{"1-10x0", "1-10x0: the step must be 1 or more"},
           Case{"1-10x-2", "the step must be 1 or more"},
           Case{"1,,5", "1,,5: an empty item between commas"},
           Case{"1,", "an empty item"},
           Case{"1000000000", "1000000000 is beyond the frame numbers (-999999999 to 999999999)"},
           Case{"1-99999999999999999999", "is not a frame number"},
           Case{"1-2000000", "1-2000000 holds more than 1000000 frames"},
       })
    EXPECT_THAT(ErrorOf(parse, c.text), HasSubstr(c.error)) << c.text;
}

TEST(FrameLists, AreDescribedCompactlyInTheirOwnSyntax) {
  struct Case {
    std::vector<int> frames;
    const char* text;
  };
  // Two frames with a gap are listed singly, and a step is written only for a longer run. Runs are
  // taken from the left: in 1, 2, 3, 5, 7 the 3 goes to "1-3", which leaves 5 and 7 as a mere
  // pair.
  for (const Case& c :
       {Case{{1004, 1010, 1011, 1012}, "1004, 1010-1012"}, Case{{}, ""}, Case{{1}, "1"},
        Case{{1, 2}, "1-2"}, Case{{1, 3}, "1, 3"}, Case{{1, 3, 5, 7}, "1-7x2"},
        Case{{1, 2, 3, 5, 7}, "1-3, 5, 7"}, Case{{-3, -2, -1}, "-3--1"}})
    EXPECT_EQ(engine::DescribeFrames(c.frames), c.text);
  // Whatever the frames, the description reads back as them.
  std::mt19937 random(13);
  // The fixed seed makes a failure repeatable. About two thirds of the frames are kept, and the
  // factor 1 to 4 spreads them, so that runs, gaps, steps and negative numbers all occur.
  for (int round = 0; round < 200; ++round) {
    std::vector<int> frames;
    for (int f = -20; f < 60; ++f)
      if (random() % 3 != 0) frames.push_back(f * static_cast<int>(1 + round % 4));
    // An empty list is described as "", which ParseFrameList refuses, so it cannot make the round
    // trip.
    if (frames.empty()) continue;
    EXPECT_EQ(engine::ParseFrameList(engine::DescribeFrames(frames)), frames);
  }
}

TEST(Shards, AreReadAsIOfN) {
  const engine::Shard third = engine::ParseShard("3/8");
  EXPECT_EQ(third.index, 3);
  EXPECT_EQ(third.count, 8);
  EXPECT_EQ(engine::ParseShard("1/1").count, 1);
  struct Case {
    const char* text;
    const char* error;
  };
  const auto parse = [](const std::string& text) { engine::ParseShard(text); };
  // A well-formed shard out of range is told its limits; text of another shape, spaces and signs
  // included, is "not a shard". So is a count with too many digits.
  for (const Case& c :
       {Case{"0/8", "0/8: the shard must be 1-8"}, Case{"9/8", "the shard must be 1-8"},
        Case{"3/0", "3/0: the number of shards must be 1-1000000"},
        Case{"3", "3 is not a shard; write i/n, as 3/8"}, Case{"a/b", "not a shard"},
        Case{"3/8/2", "not a shard"}, Case{"-1/8", "not a shard"}, Case{" 3/8", "not a shard"},
        Case{"/8", "not a shard"}, Case{"1/99999999999", "not a shard"}})
    EXPECT_THAT(ErrorOf(parse, c.text), HasSubstr(c.error)) << c.text;
}

// Every task of a farm computes its part alone: together the parts must be the list, once.
TEST(Shards, PartitionTheListInOrderIntoNearlyEqualParts) {
  // Sizes below the count are included on purpose: some shards must then be empty, yet still begin
  // and end in their place.
  for (const std::size_t size : {0, 1, 2, 7, 8, 9, 21, 100, 1001}) {
    for (const int count : {1, 2, 3, 7, 8, 16, 1000}) {
      // `expected` carries the end of one span to the next. `smallest` starts at the whole size
      // and `largest` at 0, so the first span replaces both.
      std::size_t expected = 0, smallest = size, largest = 0;
      for (int index = 1; index <= count; ++index) {
        const engine::Span span = engine::ShardSpan(size, {index, count});
        EXPECT_EQ(span.begin, expected) << size << " in " << index << "/" << count;
        // Stops here if a span is reversed, since the unsigned subtraction below would wrap to a
        // huge length.
        ASSERT_LE(span.begin, span.end);
        smallest = std::min(smallest, span.end - span.begin);
        largest = std::max(largest, span.end - span.begin);
        expected = span.end;
      }
      // With each span starting where the one before ended, reaching `size` proves that no frame
      // is left out or taken twice.
      EXPECT_EQ(expected, size) << size << " in " << count;
      EXPECT_LE(largest - smallest, 1u) << size << " in " << count;
    }
  }
  // Tasks of two versions on one farm must agree on the parts: they are pinned.
  std::vector<std::size_t> ends;
  // The ends are index * 10 / 4 rounded down, giving parts of 2, 3, 2 and 3 frames. A split into
  // 3, 3, 2, 2 would pass the checks above but fail here.
  for (int index = 1; index <= 4; ++index) ends.push_back(engine::ShardSpan(10, {index, 4}).end);
  EXPECT_EQ(ends, (std::vector<std::size_t>{2, 5, 7, 10}));
  // Built directly, these bypass ParseShard's checks. A count of 0 or an index outside 1 to count
  // must give an empty span, not a division by zero or frames of another shard.
  for (const engine::Shard odd : {engine::Shard{1, 0}, engine::Shard{0, 4}, engine::Shard{5, 4}}) {
    const engine::Span span = engine::ShardSpan(10, odd);
    EXPECT_EQ(span.begin, span.end) << odd.index << "/" << odd.count;
  }
}

}  // namespace
