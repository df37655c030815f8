// A shot keyed as a job array of a cluster's scheduler: the record kept beside its results (a
// hidden folder of the output holding, for each submission, the task script, the job, the
// tasks' logs and outcomes), and what the shot came to, gathered from the tasks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/json_text.h"

namespace cli {

// The folder of the records of a shot whose results go to `output` (a folder or a frame
// pattern): .bandkey-farm in the results' folder.
std::string FarmFolder(const std::string& output);

// The text quoted for a POSIX shell: itself when it holds only safe characters, else in single
// quotes with each ' as '\''.
std::string ShellQuoted(const std::string& text);

// The script each task runs in `folder`: `render` (the command and its arguments, a render a
// user could run by hand) with its shard of `tasks` from the array's task number,
// --skip-existing, and its outcome into `record`/task-N.json.
std::string TaskScript(const std::vector<std::string>& render, int tasks, const std::string& record,
                       const std::string& folder);

struct Submission {
  std::string record;  // its folder
  std::string job;     // the scheduler's job id
  int tasks = 0;
  int frames = 0;        // of the shot
  double submitted = 0;  // seconds since the epoch
};

std::string SubmissionJson(const Submission& submission);
// The last submission into `farm`; throws CommandError naming what is missing.
Submission LastSubmission(const std::string& farm);

// A task as the scheduler says it is: PENDING, RUNNING, COMPLETED, FAILED, NODE_FAIL, ...;
// empty when it no longer knows.
struct TaskState {
  std::string state, reason, exitCode;
};

struct ShotView {
  int frames = 0, done = 0, keyed = 0, skipped = 0;
  int pending = 0, running = 0, finished = 0, lost = 0;
  std::vector<std::string> failures;  // a line each: a frame's, or a task's that left no outcome
  bool Over() const { return pending == 0 && running == 0; }
  bool Good() const { return failures.empty() && finished > 0 && lost == 0; }
};

// What the tasks' outcomes and states say of the shot.
ShotView ViewShot(const Submission& submission, const std::map<int, TaskState>& states);

// "frames 24 of 48; tasks: 3 running, 4 pending, 1 done, 0 failed; 12 s left"
std::string ProgressLine(const ShotView& view, double elapsed);
// "shot: 47 keyed, 0 skipped, 1 failed of 48 frames in 31.2 s, 8 tasks"
std::string SummaryLine(const ShotView& view, const Submission& submission, double elapsed);

}  // namespace cli
