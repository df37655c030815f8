// A batch's plan and report, without keying: which jobs a shard takes and which frames it says
// are missing, and what it says of each outcome, with the standard streams named "-".
#include "batch/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Frames 1..count of plate.####.exr, each keyed into out/.
std::vector<engine::Job> Frames(int count, engine::InputList& list) {
  list.many = true;
  list.patterns = {"plate.####.exr"};
  std::vector<engine::Job> jobs;
  for (int f = 1; f <= count; ++f) {
    const std::string name = "plate." + std::to_string(1000 + f) + ".exr";
    jobs.push_back({name, "out/" + name, "", "", 1000 + f, 0});
  }
  return jobs;
}

std::vector<std::string> Inputs(const engine::BatchPlan& plan) {
  std::vector<std::string> inputs;
  for (const engine::Job& job : plan.jobs) inputs.push_back(job.input);
  return inputs;
}

// A shard takes its part of the whole list and says only its own missing frames, by number.
TEST(BatchPlans, AShardTakesItsPartAndSaysOnlyItsOwnMissingFrames) {
  const std::set<std::string> gone{"plate.1002.exr", "plate.1003.exr", "plate.1006.exr"};
  const auto exists = [&](const std::string& path) { return gone.count(path) == 0; };
  struct Case {
    std::optional<engine::Shard> shard;
    std::vector<std::string> inputs, missing;
  } cases[] = {
      {std::nullopt,
       {"plate.1001.exr", "plate.1004.exr", "plate.1005.exr"},
       {"plate.####.exr: frames 1002-1003, 1006 are missing"}},
      {engine::Shard{1, 2}, {"plate.1001.exr"}, {"plate.####.exr: frames 1002-1003 are missing"}},
      {engine::Shard{2, 2},
       {"plate.1004.exr", "plate.1005.exr"},
       {"plate.####.exr: frame 1006 is missing"}},
  };
  for (const Case& c : cases) {
    engine::InputList list;
    const engine::BatchPlan plan = engine::PlanBatch(Frames(6, list), list, c.shard, exists);
    EXPECT_EQ(Inputs(plan), c.inputs);
    EXPECT_EQ(plan.missing, c.missing);
    EXPECT_EQ(plan.missingFrames, 6 / (c.shard ? 2 : 1) - c.inputs.size());
    EXPECT_STREQ(plan.noun, "frame");
    EXPECT_FALSE(plan.oneImage);
  }
}

// An input that is not a frame is keyed whether or not it is there: reading it says why not.
TEST(BatchPlans, OnlyFramesOfPatternsCanBeMissing) {
  engine::InputList list;
  list.items = {{"a.png", std::nullopt, -1}};
  const engine::BatchPlan plan =
      engine::PlanBatch({{"a.png", "b.png", "", "", std::nullopt, -1}}, list, std::nullopt,
                        [](const std::string&) { return false; });
  EXPECT_EQ(Inputs(plan), std::vector<std::string>{"a.png"});
  EXPECT_THAT(plan.missing, IsEmpty());
  EXPECT_TRUE(plan.oneImage);
  EXPECT_STREQ(plan.noun, "image");
}

engine::JobOutcome Done(std::string report, std::vector<engine::AboutFile> warnings = {}) {
  engine::JobOutcome outcome;
  outcome.state = engine::JobState::Done;
  outcome.report = std::move(report);
  outcome.warnings = std::move(warnings);
  return outcome;
}

engine::JobOutcome Failed(engine::AboutFile error) {
  engine::JobOutcome outcome;
  outcome.state = engine::JobState::Failed;
  outcome.error = std::move(error);
  return outcome;
}

// The report's lines on one stream: each job's, then the closing ones.
std::vector<std::string> Texts(const engine::BatchReport& report, bool toStandardError) {
  std::vector<std::string> texts;
  for (const auto* lines : {&report.lines, &report.closing})
    for (const engine::BatchLine& line : *lines)
      if (line.toStandardError == toStandardError) texts.push_back(line.text);
  return texts;
}

// Both streams in the order said, standard error lines marked "2:".
std::vector<std::string> Said(const std::vector<engine::BatchLine>& lines) {
  std::vector<std::string> texts;
  for (const engine::BatchLine& line : lines)
    texts.push_back((line.toStandardError ? "2:" : "") + line.text);
  return texts;
}

// The files that hold the standard streams are "-" in every line, and only they: another file
// whose name holds the temporary's path is said as it is.
TEST(BatchReports, NameTheStandardStreamsAsTheUserGaveThem) {
  const std::string in = "/tmp/bandkey-x/standard-input", out = "/tmp/bandkey-x/standard-output";
  engine::BatchPlan plan;
  plan.oneImage = true;
  engine::Job job{in, out, "matte" + in + ".png", "", std::nullopt, -1};
  job.inputName = job.outputName = "-";
  plan.jobs = {job};
  engine::BatchRequest request;
  request.results.output = out;

  const engine::BatchReport done = engine::ReportBatch(
      plan, {Done("8 x 8, keyed", {{in, "warning: 3 pixels clipped"}, {out, "warning: lossy"}})},
      {}, request, false, 0, 1);
  EXPECT_THAT(Texts(done, false), ElementsAre("-: 8 x 8, keyed"));
  EXPECT_THAT(Texts(done, true), ElementsAre("-: warning: 3 pixels clipped", "-: warning: lossy"));
  EXPECT_THAT(done.failures, IsEmpty());

  for (const std::string& path : {in, out, job.matte}) {
    const engine::BatchReport failed = engine::ReportBatch(
        plan, {Failed({path, "cannot write the file (No space left on device)"})}, {}, request,
        false, 0, 1);
    EXPECT_THAT(failed.failures, ElementsAre((path == job.matte ? path : "-") +
                                             ": cannot write the file (No space left on device)"));
  }
}

// In order: the module's misbehaviour, each failure, then how many of all failed (the missing
// frames among them); the summary on the standard output, or on the standard error when data
// goes to the standard output; quiet leaves out the lines but not the failures.
TEST(BatchReports, EndWithTheFailuresInOrderAndTheirCount) {
  engine::InputList list;
  std::vector<engine::Job> jobs = Frames(4, list);
  engine::BatchPlan plan = engine::PlanBatch(
      jobs, list, std::nullopt, [](const std::string& p) { return p != "plate.1004.exr"; });
  const std::vector<engine::JobOutcome> outcomes{
      Done("keyed"), Failed({"plate.1002.exr", "cut short"}), Done("keyed")};
  struct Case {
    bool quiet, dataToStandardOutput;
    std::vector<std::string> out, err;
  } cases[] = {
      {false,
       false,
       {"out/plate.1001.exr: keyed", "out/plate.1003.exr: keyed",
        "4 frames: 2 keyed, 0 skipped, 2 failed (1 missing) in 2.0 s (1.0 frames/s)"},
       {}},
      {false,
       true,
       {},
       {"4 frames: 2 keyed, 0 skipped, 2 failed (1 missing) in 2.0 s (1.0 frames/s)"}},
      {true, false, {}, {}},
  };
  for (const Case& c : cases) {
    engine::BatchRequest request;
    request.dataToStandardOutput = c.dataToStandardOutput;
    const engine::BatchReport report = engine::ReportBatch(
        plan, outcomes, {"the module misbehaved: a leak"}, request, c.quiet, 0, 2);
    EXPECT_EQ(Texts(report, false), c.out);
    EXPECT_EQ(Texts(report, true), c.err);
    EXPECT_THAT(report.failures, ElementsAre("the module misbehaved: a leak",
                                             "plate.1002.exr: cut short", "2 of 4 frames failed"));
    EXPECT_EQ(report.counts.done, 2u);
    EXPECT_EQ(report.counts.missing, 1u);
  }
}

// A missing frame fails the batch whatever the count: a farm's task of one frame, a shard whose
// only frames are missing, one missing beside a result left alone; a shard given no frame at
// all has nothing to fail.
TEST(BatchReports, AMissingFrameFailsTheBatchWhateverTheCount) {
  engine::JobOutcome skipped;
  skipped.state = engine::JobState::Skipped;
  skipped.report = "already there, left as it is";
  struct Case {
    const char* what;
    int frames;
    std::optional<engine::Shard> shard;
    std::set<std::string> gone;
    std::vector<engine::JobOutcome> outcomes;
    std::vector<std::string> failures;
  } cases[] = {
      {"the one frame asked is missing",
       1,
       std::nullopt,
       {"plate.1001.exr"},
       {},
       {"1 of 1 frame failed"}},
      {"a shard's only frame is missing",
       4,
       engine::Shard{2, 4},
       {"plate.1002.exr"},
       {},
       {"1 of 1 frame failed"}},
      {"a shard's only frames are missing",
       4,
       engine::Shard{2, 2},
       {"plate.1003.exr", "plate.1004.exr"},
       {},
       {"2 of 2 frames failed"}},
      {"one missing, one left alone",
       2,
       std::nullopt,
       {"plate.1001.exr"},
       {skipped},
       {"1 of 2 frames failed"}},
      {"the one frame is there", 1, std::nullopt, {}, {Done("keyed")}, {}},
      {"a shard given no frame", 1, engine::Shard{1, 2}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    engine::InputList list;
    const engine::BatchPlan plan =
        engine::PlanBatch(Frames(c.frames, list), list, c.shard,
                          [&](const std::string& path) { return c.gone.count(path) == 0; });
    for (const bool quiet : {false, true}) {
      const engine::BatchReport report =
          engine::ReportBatch(plan, c.outcomes, {}, engine::BatchRequest{}, quiet, 0, 1);
      EXPECT_EQ(report.failures, c.failures) << c.what;
      EXPECT_EQ(report.counts.failed, c.gone.size()) << c.what;
    }
  }
}

// An interrupted batch says how many finished, and that they are kept when results are written;
// jobs never started are neither done nor failed.
TEST(BatchReports, AnInterruptedBatchSaysWhatFinished) {
  engine::InputList list;
  engine::BatchPlan plan = engine::PlanBatch(Frames(3, list), list, std::nullopt,
                                             [](const std::string&) { return true; });
  engine::JobOutcome skipped;
  skipped.state = engine::JobState::Skipped;
  skipped.report = "already there, left as it is";
  for (const bool written : {true, false}) {
    engine::BatchRequest request;
    if (written) request.results.output = "out/";
    const engine::BatchReport report =
        engine::ReportBatch(plan, {Done("keyed"), skipped, {}}, {}, request, true, 2, 1);
    EXPECT_THAT(report.failures, ElementsAre(std::string("interrupted: 2 of 3 frames finished") +
                                             (written ? " and kept" : "")));
    EXPECT_EQ(report.counts.failed, 0u);
  }
}

// What is said of one job when it finishes: its notes (verbose only), its warnings, then its
// line, in that order, so that each warning is said next to its image's line; a result left
// alone only under --verbose; nothing for a failure (said with the failures at the end).
TEST(BatchReports, SayEachJobsNotesAndWarningsJustBeforeItsLine) {
  const engine::Job job{"in/a.exr", "out/a.png", "", "", std::nullopt, -1};
  engine::JobOutcome done = Done("8 x 8, keyed", {{"in/a.exr", "warning: 3 values clipped"}});
  done.notes = {{"in/a.exr", "read: EXR"}, {"out/a.png", "written as PNG"}};
  engine::JobOutcome skipped;
  skipped.state = engine::JobState::Skipped;
  skipped.report = engine::LeftAlone(1);
  struct Case {
    const char* what;
    engine::JobOutcome outcome;
    bool verbose, quiet, dataToStandardOutput;
    std::vector<std::string> said;
  } cases[] = {
      {"done",
       done,
       false,
       false,
       false,
       {"2:in/a.exr: warning: 3 values clipped", "out/a.png: 8 x 8, keyed"}},
      {"done, verbose",
       done,
       true,
       false,
       false,
       {"2:in/a.exr: read: EXR", "2:out/a.png: written as PNG",
        "2:in/a.exr: warning: 3 values clipped", "out/a.png: 8 x 8, keyed"}},
      {"done, quiet", done, true, true, false, {"2:in/a.exr: warning: 3 values clipped"}},
      {"done, data to the standard output",
       done,
       true,
       false,
       true,
       {"2:in/a.exr: read: EXR", "2:out/a.png: written as PNG",
        "2:in/a.exr: warning: 3 values clipped"}},
      {"left alone", skipped, false, false, false, {}},
      {"left alone, verbose",
       skipped,
       true,
       false,
       false,
       {"out/a.png: already there, left as it is"}},
      {"failed", Failed({"in/a.exr", "cut short"}), true, false, false, {}},
  };
  for (const Case& c : cases) {
    engine::BatchRequest request;
    request.verbose = c.verbose;
    request.dataToStandardOutput = c.dataToStandardOutput;
    EXPECT_EQ(Said(engine::JobLines(job, c.outcome, request, c.quiet)), c.said) << c.what;
  }
}

// Results left alone by --skip-existing are one line before the summary, never one each: the
// one by name, several by their count; under --verbose each was said as it finished instead.
TEST(BatchReports, CountResultsLeftAloneOnOneLine) {
  engine::JobOutcome skipped;
  skipped.state = engine::JobState::Skipped;
  skipped.report = engine::LeftAlone(1);
  struct Case {
    int frames, left;
    bool verbose, quiet;
    std::vector<std::string> out;
  } cases[] = {
      {4, 3, false, false, {"3 results already there, left as they are"}},
      {4, 1, false, false, {"out/plate.1002.exr: already there, left as it is"}},
      {4, 0, false, false, {}},
      {4,
       3,
       true,
       false,
       {"out/plate.1002.exr: already there, left as it is",
        "out/plate.1003.exr: already there, left as it is",
        "out/plate.1004.exr: already there, left as it is"}},
      {4, 3, false, true, {}},
  };
  for (const Case& c : cases) {
    engine::InputList list;
    const engine::BatchPlan plan = engine::PlanBatch(Frames(c.frames, list), list, std::nullopt,
                                                     [](const std::string&) { return true; });
    std::vector<engine::JobOutcome> outcomes(static_cast<std::size_t>(c.frames), Done("keyed"));
    for (int i = 1; i <= c.left; ++i) outcomes[static_cast<std::size_t>(i)] = skipped;
    engine::BatchRequest request;
    request.verbose = c.verbose;
    const engine::BatchReport report =
        engine::ReportBatch(plan, outcomes, {}, request, c.quiet, 0, 1);
    std::vector<std::string> out;
    for (const std::string& text : Texts(report, false))
      if (text.find("already there") != std::string::npos) out.push_back(text);
    EXPECT_EQ(out, c.out) << c.left << (c.verbose ? " verbose" : "");
    EXPECT_EQ(report.counts.skipped, static_cast<std::size_t>(c.left));
    if (!c.quiet) {
      EXPECT_THAT(Texts(report, false).back(), ::testing::StartsWith("4 frames: "));
    }
  }
}

}  // namespace
