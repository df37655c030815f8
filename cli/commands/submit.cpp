// bandkey submit: a shot keyed by a cluster's scheduler (Slurm) as a job array, each task a
// bandkey render of its shard; followed, looked at and cancelled from the shot's results.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arguments/arguments.h"
#include "arguments/usage.h"
#include "batch/frames.h"
#include "batch/inputs.h"
#include "commands/commands.h"
#include "commands/render.h"
#include "farm/shot.h"
#include "farm/slurm.h"
#include "files/output_file.h"
#include "hostsim/module.h"
#include "process/say.h"
#include "system/messages.h"

namespace cli {

using namespace engine;
namespace fs = std::filesystem;

namespace {

// A cpusPerTask of 0 means not given, a value the option's range keeps a user from typing.
// `status` and `cancel` hold the results' path of an earlier shot, and `render` the words after
// --.
struct SubmitOptions {
  int tasks = 8;
  int cpusPerTask = 0;
  std::string partition, time;
  bool wait = false;
  std::string status, cancel;
  std::vector<std::string> render;
};

// Wall-clock seconds, not a steady clock's: the time of submission is compared again by a later
// bandkey submit --status, which is another process.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// UTC to the second, then the process id, so that two submissions made in the same second by two
// processes of one machine still get separate records. The result names the record's folder and is
// part of the temporary link's name.
std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", std::gmtime(&now));
  return std::string(text) + "-" + std::to_string(getpid());
}

// The render command line read with render's own options, so that a mistake in it is refused
// now, in render's words, not by every task.
std::shared_ptr<RenderOptions> ReadRender(const std::vector<std::string>& render) {
  if (render.empty() || render.front() != "render")
    UsageMistake(
        "submit: give the render after --: bandkey submit [options] -- render SHOT "
        "-o OUT [render options]");
  auto options = std::make_shared<RenderOptions>();
  CLI::App parser{"bandkey"};
  AddRenderOptions(parser, options);
  // CLI11 takes this vector back to front, the last word first: render a -o b goes in as b, -o, a,
  // render.
  std::vector<std::string> reversed(render.rbegin(), render.rend());
  try {
    parser.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Render's own words, pointing at render's help.
    throw CommandError{"submit: the render: " + UsageLine(parser, e), kUsageExit};
  }
  const auto refuse = [](const std::string& what) { UsageMistake("submit: the render: " + what); };
  if (options->output == "-" ||
      std::count(options->batch.inputs.begin(), options->batch.inputs.end(), "-") > 0)
    refuse("a farm's tasks cannot share the standard streams; name files");
  if (options->shard) refuse("--shard: each task is given its own");
  if (!options->outcome.empty()) refuse("--outcome: each task writes its own into the record");
  if (!options->histogram.empty())
    refuse("--histogram: the tasks would each write the file; run bandkey histogram instead");
  return options;
}

// Polls until the shot is over, sleeping half a second between passes. A line is said only when it
// differs from the last one, so a log does not fill up with repeats. A requested stop ends the
// following by a throw but leaves the job running.
void Follow(Run& run, const Submission& submission) {
  const Run::Stoppable stoppable(run);
  std::string said;
  int unknown = 0;
  for (;;) {
    const std::map<int, TaskState> states = TaskStates(submission.job);
    const ShotView view = ViewShot(submission, states);
    // The scheduler may be slow to answer once; only a silence that lasts ends the wait.
    const bool silent = states.empty() && view.finished < submission.tasks;
    unknown = silent ? unknown + 1 : 0;
    // Silent means no states while tasks are still unfinished. Such a pass says nothing and cannot
    // end the wait until it is the 20th in a row, after 19 sleeps or at least 9.5 seconds; from
    // then on the view is taken as it stands. One answer sets the count back to 0.
    if (!silent || unknown >= 20) {
      const std::string line = ProgressLine(view, Now() - submission.submitted);
      if (line != said) Say(line);
      said = line;
      if (view.Over()) return;
    }
    // Looked at after Over(), so a shot that is found finished just as the stop comes still
    // returns normally. A reason of 2 gives exit code 130, and a negative one is held at 128.
    if (run.StopRequested())
      throw CommandError{"stopped following job " + submission.job +
                             "; it goes on (bandkey submit --status OUT says how it is)",
                         128 + std::max(run.StopReason(), 0)};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// The shot's end: each failure, then the summary; a failure of the shot when anything failed.
void SayShot(const Submission& submission) {
  const ShotView view = ViewShot(submission, TaskStates(submission.job));
  for (const std::string& failure : view.failures) Say(failure);
  std::printf("%s\n", SummaryLine(view, submission, Now() - submission.submitted).c_str());
  // Flushed before the throw, so that the summary comes out ahead of the error's message.
  std::fflush(stdout);
  if (!view.Good())
    throw CommandError{std::to_string(view.failures.size()) +
                       (view.failures.size() == 1 ? " failure" : " failures") + " in the shot"};
}

// With --status or --cancel it works on the last recorded shot and returns; otherwise it plans and
// submits a new one. There the order matters: the script has to exist before SubmitArray is given
// it, job.json needs the job's number, and the link to the last shot moves only once the record is
// written.
void Submit(Run& run, const Globals& globals, const SubmitOptions& options) {
  if (!options.status.empty() || !options.cancel.empty()) {
    const std::string& output = options.status.empty() ? options.cancel : options.status;
    const Submission submission = LastSubmission(FarmFolder(output));
    if (!options.cancel.empty()) {
      CancelJob(submission.job);
      std::printf("cancelled job %s (%d tasks)\n", submission.job.c_str(), submission.tasks);
      return;
    }
    if (options.wait) {
      Follow(run, submission);
      return SayShot(submission);
    }
    const ShotView view = ViewShot(submission, TaskStates(submission.job));
    // A shot still running gets one progress line and no failure; only a finished one is judged by
    // SayShot.
    if (!view.Over()) {
      std::printf("%s\n", ProgressLine(view, Now() - submission.submitted).c_str());
      return;
    }
    return SayShot(submission);
  }
  const std::shared_ptr<RenderOptions> render = ReadRender(options.render);
  std::vector<std::string> task = {hostsim::ProgramFolder() + "bandkey"};
  // Made absolute, so that the module does not depend on the folder a task runs in. The option
  // goes ahead of the render's words because it is one of the globals, not one of render's own.
  if (!globals.modulePath.empty()) {
    task.push_back("--module");
    task.push_back(fs::absolute(globals.modulePath).string());
  }
  task.insert(task.end(), options.render.begin(), options.render.end());
  // Every task is given the same frames, so that none depends on what is on disk when it
  // starts.
  const InputList inputs = ListInputs(render->batch.inputs, render->batch.frames);
  if (!render->batch.frames && !inputs.patterns.empty()) {
    std::vector<int> frames;
    for (const Input& input : inputs.items)
      if (input.frame) frames.push_back(*input.frame);
    // std::unique drops only equal neighbours, hence the sort. Two patterns that both hold 1001
    // and 1002 leave each number once.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    task.push_back("--frames");
    task.push_back(DescribeFrames(frames));
  }
  Submission submission;
  submission.frames = static_cast<int>(inputs.items.size());
  // No more tasks than frames: 8 tasks for 3 frames become 3. The inner max keeps the upper bound
  // at 1 for an empty list, as std::clamp needs its bounds in order.
  submission.tasks = std::clamp(options.tasks, 1, std::max(1, submission.frames));
  const std::string farm = fs::absolute(FarmFolder(render->output)).lexically_normal().string();
  const std::string name = Stamp();
  submission.record = farm + "/" + name;
  std::error_code error;
  fs::create_directories(submission.record, error);
  if (error)
    throw CommandError{submission.record + ": cannot make the record's folder: " + error.message()};
  const std::string script = submission.record + "/task.sh";
  // The current folder is handed over because the render's words are passed on as typed and may
  // hold relative paths.
  WriteOutput(run, script,
              TaskScript(task, submission.tasks, submission.record, fs::current_path().string()));
  ArrayRequest request;
  request.script = script;
  request.record = submission.record;
  request.tasks = submission.tasks;
  request.cpusPerTask = options.cpusPerTask;
  request.partition = options.partition;
  request.time = options.time;
  submission.submitted = Now();
  // The exception passes on unchanged after the clean-up; remove_all is given an error code so
  // that a failure there cannot take its place.
  try {
    submission.job = SubmitArray(request);
  } catch (...) {
    // Nothing was submitted: no record of it is kept.
    fs::remove_all(submission.record, error);
    throw;
  }
  WriteOutput(run, submission.record + "/job.json", SubmissionJson(submission));
  // The last submission, for --status and --cancel: a link replaced whole.
  const std::string link = farm + "/last", made = farm + "/.last-" + name;
  // A symlink cannot be made over an existing one, so it is made under its own name and renamed
  // onto the old. The rename replaces in one step, so a reader finds either the old link or the
  // new. The target is the bare stamp, relative to the farm folder.
  fs::create_symlink(name, made, error);
  if (!error) fs::rename(made, link, error);
  // Only a warning, as the job is already submitted and its record written.
  if (error) Say("warning: " + link + ": " + error.message() + "; --status cannot find this job");
  std::printf("submitted job %s: %d tasks for the shot's %d frames; the record is in %s\n",
              submission.job.c_str(), submission.tasks, submission.frames,
              submission.record.c_str());
  // Flushed before following, or the job's number could sit in the buffer for the whole wait.
  std::fflush(stdout);
  if (!options.wait) return;
  Follow(run, submission);
  SayShot(submission);
}

}  // namespace

void AddSubmitCommand(CLI::App& app, Globals& globals, Run& run) {
  auto options = std::make_shared<SubmitOptions>();
  CLI::App* command = app.add_subcommand(
      "submit",
      "Key a shot on a cluster: submit a bandkey render to the Slurm scheduler as a job array, "
      "each task keying its shard of the frames (--shard, --skip-existing) on the CPUs it is "
      "given, and follow it, look at it or cancel it from its results.");
  command->footer(R"(
The record:
  Each submission keeps, in .bandkey-farm/ of the results' folder (kept for the record):
  task.sh, the script every task runs (a bandkey render a user could run by hand), job.json,
  and each task's log (task-N.log) and outcome (task-N.json: frames keyed, skipped, failed
  with reasons, seconds, the CPUs it ran on). A task killed or requeued leaves no partial
  result; run again, it keys only what is missing.

Examples:
  bandkey submit --tasks 8 --cpus-per-task 4 --wait -- render 'plate.####.exr' --frames 1001-1100 -o keyed/
  bandkey submit --status keyed/
  bandkey submit --cancel keyed/
)");
  command
      ->add_option("--tasks", options->tasks, "How many tasks share the shot (at most one a frame)")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  command
      ->add_option("--cpus-per-task", options->cpusPerTask,
                   "The CPUs each task asks for (default: the scheduler's)")
      ->check(CLI::Range(1, 4096));
  command->add_option("--partition", options->partition, "The partition the tasks run in");
  command->add_option("--time", options->time, "Each task's time limit, as sbatch takes it");
  command->add_flag("--wait", options->wait,
                    "Follow the job to its end: the shot's progress, then its summary; exit 1 "
                    "if any frame or task failed");
  command->add_option("--status", options->status,
                      "Say how the last shot submitted for these results is (their -o)");
  command->add_option("--cancel", options->cancel,
                      "Cancel the last shot submitted for these results (their -o)");
  command->add_option("render", options->render,
                      "After --: the render, as bandkey render takes it");
  command->callback([options, &globals, &run] {
    // Checked here and not with required(), since any one of the three will do.
    if (options->status.empty() && options->cancel.empty() && options->render.empty())
      UsageMistake("submit: give the render after --, or --status or --cancel");
    Submit(run, globals, *options);
  });
}

}  // namespace cli
