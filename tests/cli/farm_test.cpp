// The pieces of a shot on a cluster that touch no scheduler: the task script, the scheduler's
// records of the tasks, what the tasks' outcomes say of the shot, and the JSON they are read
// from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "farm/shot.h"
#include "farm/slurm.h"
#include "system/json_text.h"

namespace {

namespace fs = std::filesystem;

// What a POSIX shell makes of the quoted text, read back through the shell itself.
std::string ThroughShell(const std::string& quoted) {
  // The process id keeps test processes that run at the same time from sharing the file; calls
  // within one process reuse the name, each removing it before it returns.
  const fs::path out = fs::temp_directory_path() / ("shell-" + std::to_string(getpid()));
  // The quoted text is an argument of printf, not its format, so a percent sign or a backslash in
  // it comes out as it is and no newline is added.
  const std::string command = "printf '%s' " + quoted + " > '" + out.string() + "'";
  // An EXPECT and not an ASSERT, since ASSERT returns without a value and this function has to
  // return the text.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out, std::ios::binary);
  // Stream buffer iterators skip no whitespace, so blanks and newlines in the text count in the
  // comparison.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return text;
}

TEST(Farm, ArgumentsReachTheTaskAsTheyWereWhateverTheyHold) {
  for (const std::string text :
       {"plate.####.exr", "a b", "it's", "$(rm -rf /)", "`id`", "a\"b", "semi;colon", "new\nline",
        "*", "~user", "-o", "back\\slash", "100%"}) {
    EXPECT_EQ(ThroughShell(cli::ShellQuoted(text)), text) << text;
  }
}

TEST(Farm, TheTaskScriptIsARenderWithItsShardSkipAndOutcome) {
  const std::string script =
      cli::TaskScript({"/usr/bin/bandkey", "render", "plate.####.exr", "-o", "keyed/"}, 8,
                      "/shots/keyed/.bandkey-farm/x", "/shots");
  EXPECT_NE(script.find("cd /shots\n"), std::string::npos) << script;
  // One script serves the whole array: the shell fills in the task id at run time. Ids count from
  // 0 and shards from 1, so task 0 renders shard 1/8 and task 7 shard 8/8. With exec the render
  // takes the shell's place, so its exit status is the task's.
  EXPECT_NE(
      script.find("exec /usr/bin/bandkey render 'plate.####.exr' -o keyed/ "
                  "--skip-existing --shard \"$((SLURM_ARRAY_TASK_ID + 1))/8\" "
                  "--outcome /shots/keyed/.bandkey-farm/x/task-\"$SLURM_ARRAY_TASK_ID\".json"),
      std::string::npos)
      << script;
}

TEST(Farm, TheRecordLiesBesideTheResults) {
  EXPECT_EQ(cli::FarmFolder("keyed/"), "keyed/.bandkey-farm");
  // A plain name is taken as a folder even without its slash, while a frame pattern is a file
  // whose parent folder gets the record.
  EXPECT_EQ(cli::FarmFolder("keyed"), "keyed/.bandkey-farm");
  EXPECT_EQ(cli::FarmFolder("out/keyed.####.exr"), "out/.bandkey-farm");
  EXPECT_EQ(cli::FarmFolder("keyed.%04d.png"), "./.bandkey-farm");
}

TEST(Farm, TheSchedulersRecordsGiveEachTasksState) {
  // Tasks still waiting can share one record: 3-5%2 stands for tasks 3, 4 and 5 with at most two
  // running at once, and 6,8 for those two without 7. The last record has no array task id and
  // must add no entry.
  const std::string records =
      "JobId=17 ArrayJobId=17 ArrayTaskId=3-5%2 JobState=PENDING Reason=JobArrayTaskLimit "
      "ExitCode=0:0\n"
      "JobId=18 ArrayJobId=17 ArrayTaskId=0 JobState=COMPLETED Reason=None ExitCode=0:0\n"
      "JobId=19 ArrayJobId=17 ArrayTaskId=1 JobState=NODE_FAIL Reason=NodeDown ExitCode=0:9\n"
      "JobId=20 ArrayJobId=17 ArrayTaskId=2 JobState=RUNNING Reason=None ExitCode=0:0\n"
      "JobId=21 ArrayJobId=17 ArrayTaskId=6,8 JobState=PENDING Reason=Priority\n"
      "JobId=22 Name=not-an-array JobState=RUNNING\n";
  const std::map<int, cli::TaskState> states = cli::ParseTaskStates(records);
  const std::map<int, std::string> want = {{0, "COMPLETED"}, {1, "NODE_FAIL"}, {2, "RUNNING"},
                                           {3, "PENDING"},   {4, "PENDING"},   {5, "PENDING"},
                                           {6, "PENDING"},   {8, "PENDING"}};
  // Equal sizes rule out extra tasks, such as 7, which the loop over the wanted ones would not
  // notice.
  ASSERT_EQ(states.size(), want.size());
  for (const auto& [task, state] : want) EXPECT_EQ(states.at(task).state, state) << task;
  EXPECT_EQ(states.at(1).exitCode, "0:9");
}

// A shot of 8 frames over 4 tasks, two frames each, with a real folder as its record. Tests put
// task outcomes there and pass the scheduler's states to ViewShot, which joins the two.
class Shot : public testing::Test {
 protected:
  void SetUp() override {
    record = fs::temp_directory_path() / ("shot-" + std::to_string(getpid()));
    fs::create_directories(record);
    submission.record = record.string();
    submission.job = "17";
    submission.tasks = 4;
    submission.frames = 8;
  }
  void TearDown() override { fs::remove_all(record); }
  void Outcome(int task, const std::string& json) {
    // The temporary stream closes at the end of the statement, so the outcome is on disk before
    // ViewShot reads it.
    std::ofstream(record / ("task-" + std::to_string(task) + ".json")) << json;
  }
  fs::path record;
  cli::Submission submission;
};

TEST_F(Shot, EveryFailureIsSaidOnceWithItsFrameItsTaskAndWhy) {
  Outcome(0, R"({"jobs": 2, "keyed": 2, "skipped": 0, "failed": [], "missing": []})");
  Outcome(1, R"({"jobs": 2, "keyed": 1, "skipped": 0, "missing": [],
                 "failed": [{"file": "p.1003.exr", "frame": 1003, "reason": "cannot read it"}]})");
  Outcome(2, R"({"jobs": 2, "keyed": 0, "skipped": 1, "failed": [], "missing": [1006]})");
  // Task 3 died with its node: no outcome.
  const cli::ShotView view = cli::ViewShot(submission, {{0, {"COMPLETED", "", "0:0"}},
                                                        {1, {"FAILED", "", "1:0"}},
                                                        {2, {"FAILED", "", "1:0"}},
                                                        {3, {"NODE_FAIL", "NodeDown", "0:9"}}});
  EXPECT_TRUE(view.Over());
  EXPECT_FALSE(view.Good());
  EXPECT_EQ(view.keyed, 3);
  EXPECT_EQ(view.skipped, 1);
  // 3 keyed, 1 skipped, 1 failed and 1 missing make 6; the two frames of task 3 stay out, as no
  // outcome tells of them.
  EXPECT_EQ(view.done, 6);
  EXPECT_EQ(view.lost, 1);
  ASSERT_EQ(view.failures.size(), 3u);
  EXPECT_EQ(view.failures[0], "p.1003.exr: frame 1003, task 1: cannot read it");
  EXPECT_EQ(view.failures[1], "task 2: missing frame 1006");
  EXPECT_NE(view.failures[2].find("task 3: its node died"), std::string::npos);
}

TEST_F(Shot, TasksStillQueuedOrRunningAreWaitedFor) {
  Outcome(0, R"({"jobs": 2, "keyed": 2, "failed": [], "missing": []})");
  // A requeued task's old outcome does not count while it runs again.
  Outcome(1, R"({"jobs": 2, "keyed": 2, "failed": [], "missing": []})");
  const cli::ShotView view = cli::ViewShot(submission, {{0, {"COMPLETED", "", ""}},
                                                        {1, {"RUNNING", "", ""}},
                                                        {2, {"PENDING", "", ""}},
                                                        {3, {"REQUEUED", "", ""}}});
  EXPECT_FALSE(view.Over());
  EXPECT_EQ(view.running, 1);
  EXPECT_EQ(view.pending, 2);
  // Two frames in 10 s is 5 s a frame, so the six left take 30 s. Counting the old outcome of task
  // 1 would give 4 frames and 10 s. The requeued task is among the pending.
  EXPECT_EQ(cli::ProgressLine(view, 10),
            "frames 2 of 8; tasks: 1 running, 2 pending, 1 done, 0 failed; 30 s left");
}

TEST_F(Shot, AnOutcomeThatIsNotJsonIsATaskWithoutOne) {
  Outcome(0, R"({"jobs": 2, "keyed": 2,)");
  // With no states from the scheduler, a task is judged by its outcome alone: the cut-off file of
  // task 0 counts like the absent files of the other three.
  const cli::ShotView view = cli::ViewShot(submission, {});
  EXPECT_EQ(view.lost, 4);
  EXPECT_EQ(view.finished, 0);
}

TEST(Json, ReadsWhatTheEngineWritesAndRefusesTheRest) {
  const std::optional<engine::JsonValue> value = engine::ReadJson(
      " {\"a\": [1, -2.5e3, true, false, null], \"s\": \"x\\\"\\u00e9\\n\", \"o\": {}} ");
  ASSERT_TRUE(value);
  ASSERT_NE(value->Member("a"), nullptr);
  ASSERT_EQ(value->Member("a")->Items()->size(), 5u);
  EXPECT_EQ(value->Member("a")->Items()->at(1).Number(), -2500);
  EXPECT_EQ(value->Member("s")->Text(), "x\"\xc3\xa9\n");
  // JSON allows no raw control characters in a string, so the writer has to escape the tab and the
  // 01 byte for the reader to give them back.
  EXPECT_EQ(engine::ReadJson(engine::JsonString("tab\there\x01"))->Text(), "tab\there\x01");
  // The last text is well-formed JSON, refused for its 100 nested arrays; the one before it is a
  // whole value with text left over.
  const std::vector<std::string> bad = {
      "",       "{",   "[1,]", "{\"a\" 1}",
      "\"open", "tru", "{} x", std::string(100, '[') + std::string(100, ']')};
  for (const std::string& text : bad) {
    EXPECT_FALSE(engine::ReadJson(text)) << text;
  }
}

}  // namespace
