/*
 * Writes the shell script that each task of a job array runs, and later turns what the tasks left
 * behind into counts and messages. The script sends a task's outcome to task-N.json in the record
 * folder, and ViewShot opens files by that same name, so the two must stay in step. SubmissionJson
 * and LastSubmission share member names in the same way. ViewShot merges outcomes with the
 * scheduler's states into a ShotView, which ProgressLine and SummaryLine only put into words.
 */
#include "farm/shot.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/frames.h"
#include "system/messages.h"

namespace cli {

namespace fs = std::filesystem;
using engine::CommandError;
using engine::JsonString;
using engine::JsonValue;

namespace {

// Nothing only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A missing member, or one that is not a number, counts as 0; a fraction is cut off towards zero.
int Whole(const JsonValue* value) {
  const std::optional<double> n = value ? value->Number() : std::nullopt;
  return n ? static_cast<int>(*n) : 0;
}

// Reached only for a task with no readable outcome, so even COMPLETED ends up in the last line.
// FAILED with exit code 1:0 reads "it ended (FAILED, exit code 1:0) without an outcome".
std::string TaskLost(const TaskState& state) {
  if (state.state == "NODE_FAIL") return "its node died before it finished";
  if (state.state == "CANCELLED") return "it was cancelled";
  if (state.state == "TIMEOUT") return "it ran out of its time limit";
  if (state.state == "OUT_OF_MEMORY") return "it ran out of memory";
  if (state.state.empty())
    return "it ended without an outcome, and the scheduler no longer knows it";
  return "it ended (" + state.state +
         (state.exitCode.empty() ? "" : ", exit code " + state.exitCode) + ") without an outcome";
}

}  // namespace

std::string FarmFolder(const std::string& output) {
  const fs::path path(output);
  // A pattern's results share its folder; a folder's are in it.
  const bool pattern = path.filename().string().find_first_of("#@%") != std::string::npos;
  // "shots/key.####.exr" gives "shots", while a bare "key.####.exr" has an empty parent, for which
  // "." stands in below.
  const fs::path folder = pattern ? path.parent_path() : path;
  return ((folder.empty() ? fs::path(".") : folder) / ".bandkey-farm").string();
}

std::string ShellQuoted(const std::string& text) {
  // Empty text is not plain: left unquoted it would vanish from the command line instead of being
  // an empty argument.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-./=:,+@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string TaskScript(const std::vector<std::string>& render, int tasks, const std::string& record,
                       const std::string& folder) {
  // With exec the command replaces the shell, so signals and the exit status are the command's
  // own.
  std::string line = "exec";
  for (const std::string& argument : render) line.append(" ").append(ShellQuoted(argument));
  // Array tasks count from 0 and shards from 1: of 8 tasks, task 0 keys shard 1/8 and task 7 shard
  // 8/8. The variable stays outside ShellQuoted's single quotes, which would keep the shell from
  // expanding it when the task runs.
  line += " --skip-existing --shard \"$((SLURM_ARRAY_TASK_ID + 1))/" + std::to_string(tasks) +
          "\" --outcome " + ShellQuoted(record + "/task-") + "\"$SLURM_ARRAY_TASK_ID\".json";
  return "#!/bin/sh\n"
         "# Made by bandkey submit: each task of the array keys its shard of the shot; run by\n"
         "# hand with SLURM_ARRAY_TASK_ID set, it keys that one.\n"
         "set -e\n"
         "cd " +
         ShellQuoted(folder) + "\n" + line + "\n";
}

std::string SubmissionJson(const Submission& s) {
  char submitted[32];
  // Fixed notation, because a stream's default six significant digits would round seconds since
  // the epoch far too coarsely.
  std::snprintf(submitted, sizeof submitted, "%.3f", s.submitted);
  return "{\"record\": " + JsonString(s.record) + ", \"job\": " + JsonString(s.job) +
         ", \"tasks\": " + std::to_string(s.tasks) + ", \"frames\": " + std::to_string(s.frames) +
         ", \"submitted\": " + submitted + "}\n";
}

Submission LastSubmission(const std::string& farm) {
  const std::string path = (fs::path(farm) / "last" / "job.json").string();
  const std::optional<std::string> text = ReadText(path);
  if (!text) throw CommandError{farm + ": no shot was submitted from here (no " + path + ")"};
  const std::optional<JsonValue> json = engine::ReadJson(*text);
  const JsonValue* job = json ? json->Member("job") : nullptr;
  if (job == nullptr || !job->Text()) throw CommandError{path + ": not a submission's record"};
  Submission s;
  // The record is the path through `farm` just read from, not the "record" member stored in the
  // JSON.
  s.record = (fs::path(farm) / "last").string();
  s.job = *job->Text();
  // Only the job id is required. If the task count is missing it becomes 0, and ViewShot then
  // visits no task: the view is Over() but not Good(), since nothing finished.
  s.tasks = Whole(json->Member("tasks"));
  s.frames = Whole(json->Member("frames"));
  const JsonValue* submitted = json->Member("submitted");
  s.submitted = submitted && submitted->Number() ? *submitted->Number() : 0;
  return s;
}

// Each task lands in exactly one of pending, running, finished and lost. A waiting or running
// state settles it without opening the outcome file; for any other state the file decides, so a
// FAILED task that left an outcome is finished and a COMPLETED one without it is lost.
ShotView ViewShot(const Submission& submission, const std::map<int, TaskState>& states) {
  ShotView view;
  view.frames = submission.frames;
  for (int task = 0; task < submission.tasks; ++task) {
    const auto known = states.find(task);
    // A task the scheduler does not list gets an empty state, which matches neither test below, so
    // its outcome file is still read. That lets a shot be summed up after its job is forgotten.
    const TaskState state = known == states.end() ? TaskState{} : known->second;
    if (state.state == "PENDING" || state.state == "REQUEUED" || state.state == "CONFIGURING") {
      ++view.pending;
      continue;
    }
    if (state.state == "RUNNING" || state.state == "COMPLETING" || state.state == "SUSPENDED") {
      ++view.running;
      continue;
    }
    const std::string file =
        (fs::path(submission.record) / ("task-" + std::to_string(task) + ".json")).string();
    const std::optional<std::string> text = ReadText(file);
    const std::optional<JsonValue> outcome = text ? engine::ReadJson(*text) : std::nullopt;
    const std::string named = "task " + std::to_string(task);
    // A file that does not parse is treated like one that is not there.
    if (!outcome) {
      ++view.lost;
      view.failures.push_back(named + ": " + TaskLost(state) + "; its log: " + submission.record +
                              "/task-" + std::to_string(task) + ".log");
      continue;
    }
    ++view.finished;
    view.keyed += Whole(outcome->Member("keyed"));
    view.skipped += Whole(outcome->Member("skipped"));
    // "jobs" feeds the overall count, from which SummaryLine subtracts keyed and skipped to find
    // the failures.
    view.done += Whole(outcome->Member("jobs"));
    if (const JsonValue* failed = outcome->Member("failed"); failed && failed->Items())
      for (const JsonValue& f : *failed->Items()) {
        const JsonValue* frame = f.Member("frame");
        // Each part has a fallback: with only frame 12 known, task 3 gives "?: frame 12, task 3:
        // failed".
        view.failures.push_back(
            (f.Member("file") && f.Member("file")->Text() ? *f.Member("file")->Text() : "?") +
            ": " +
            (frame && frame->Number() ? "frame " + std::to_string(Whole(frame)) + ", " : "") +
            named + ": " +
            (f.Member("reason") && f.Member("reason")->Text() ? *f.Member("reason")->Text()
                                                              : "failed"));
      }
    if (const JsonValue* missing = outcome->Member("missing"); missing && missing->Items()) {
      // Gathered first, so that a task adds one line however many frames it misses. That line
      // alone makes Good() false, though the task counts as finished.
      std::vector<int> frames;
      for (const JsonValue& m : *missing->Items()) frames.push_back(Whole(&m));
      if (!frames.empty())
        view.failures.push_back(named + ": missing frame" + (frames.size() == 1 ? " " : "s ") +
                                engine::DescribeFrames(frames));
    }
  }
  return view;
}

std::string ProgressLine(const ShotView& view, double elapsed) {
  std::string line = "frames " + std::to_string(view.done) + " of " + std::to_string(view.frames) +
                     "; tasks: " + std::to_string(view.running) + " running, " +
                     std::to_string(view.pending) + " pending, " + std::to_string(view.finished) +
                     " done, " + std::to_string(view.lost) + " failed";
  // With nothing done there is no rate to go by, and the division would be by zero. Frames count
  // only once their task has left an outcome, so the estimate moves in steps of whole tasks.
  if (view.done > 0 && view.done < view.frames) {
    // Time per frame so far, times the frames left: 24 of 48 done in 12 s is 0.5 s each, so 12 s
    // left.
    const double left = elapsed / view.done * (view.frames - view.done);
    line += "; " + std::to_string(static_cast<long>(std::ceil(left))) + " s left";
  }
  return line;
}

std::string SummaryLine(const ShotView& view, const Submission& submission, double elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", elapsed);
  // Derived, not stored: 48 done with 47 keyed and 0 skipped leaves 1 failed.
  const int failed = view.done - view.keyed - view.skipped;
  return "shot: " + std::to_string(view.keyed) + " keyed, " + std::to_string(view.skipped) +
         " skipped, " + std::to_string(failed) + " failed of " + std::to_string(view.frames) +
         " frames in " + seconds + " s, " + std::to_string(submission.tasks) +
         (submission.tasks == 1 ? " task" : " tasks") + " (job " + submission.job + ")";
}

}  // namespace cli
