/*
 * Runs Slurm's command-line programs and translates between their text and the types used here.
 * SubmitArray returns the job id that TaskStates and CancelJob take. TaskStates passes scontrol's
 * output to ParseTaskStates, which works on text alone. A failed submission or cancellation throws
 * an error built by Refused, but a failed query just gives an empty map.
 */
#include "farm/slurm.h"

#include <sstream>
#include <vector>

#include "farm/programs.h"
#include "system/messages.h"

namespace cli {

using engine::CommandError;

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The program's own words, a line each.
CommandError Refused(const std::string& program, const Ran& ran) {
  // Standard output stands in when the program wrote nothing to standard error.
  std::istringstream words(Trimmed(ran.err.empty() ? ran.out : ran.err));
  CommandError error{program + (ran.status < 0 ? " could not be run" : " failed")};
  std::string line;
  while (std::getline(words, line))
    if (!line.empty()) error.more.push_back(line);
  return error;
}

// "3", "3-7", "0-7%2", "1,3,5-6": the task numbers.
std::vector<int> Tasks(std::string text) {
  std::vector<int> tasks;
  // What follows % limits how many tasks run at once and names no task.
  if (const std::size_t throttle = text.find('%'); throttle != std::string::npos)
    text.erase(throttle);
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::size_t dash = item.find('-');
    // Caught item by item, so an unreadable item is dropped and the others on the list still
    // count.
    try {
      const int first = std::stoi(item.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
      // A range yields at most a million numbers, which bounds the memory a strange record can
      // take; a reversed range yields none.
      for (int t = first; t <= last && t - first < 1'000'000; ++t) tasks.push_back(t);
    } catch (const std::exception&) {
      // Not a task list: nothing of it is known.
    }
  }
  return tasks;
}

}  // namespace

std::string SubmitArray(const ArrayRequest& r) {
  // Numbering starts at 0, as TaskScript and ViewShot expect: 8 tasks give 0-7. At least one task
  // is needed for a valid range. sbatch replaces %a with the task's number, making the log name
  // that ViewShot's messages point to.
  std::vector<std::string> argv = {"sbatch", "--parsable", "--job-name=bandkey",
                                   "--array=0-" + std::to_string(r.tasks - 1),
                                   "--output=" + r.record + "/task-%a.log"};
  if (r.cpusPerTask > 0) argv.push_back("--cpus-per-task=" + std::to_string(r.cpusPerTask));
  if (!r.partition.empty()) argv.push_back("--partition=" + r.partition);
  if (!r.time.empty()) argv.push_back("--time=" + r.time);
  // Must come last, since sbatch hands whatever follows the script to the script itself.
  argv.push_back(r.script);
  const Ran ran = RunProgram(argv);
  if (ran.status != 0) throw Refused("sbatch", ran);
  // "123" or "123;cluster".
  std::string job = Trimmed(ran.out);
  job = job.substr(0, job.find(';'));
  if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos)
    throw CommandError{"sbatch said no job id: " + Trimmed(ran.out)};
  return job;
}

std::map<int, TaskState> ParseTaskStates(const std::string& records) {
  std::map<int, TaskState> states;
  std::istringstream lines(records);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    // Words without = are skipped, and the first of a repeated key is kept.
    while (words >> word)
      if (const std::size_t eq = word.find('='); eq != std::string::npos)
        fields.emplace(word.substr(0, eq), word.substr(eq + 1));
    if (fields.count("ArrayTaskId") == 0) continue;
    const TaskState state{fields["JobState"], fields["Reason"], fields["ExitCode"]};
    // One record may stand for many tasks: ArrayTaskId=3-7 sets five entries. A later record for
    // the same task replaces the earlier one.
    for (const int task : Tasks(fields["ArrayTaskId"])) states[task] = state;
  }
  return states;
}

std::map<int, TaskState> TaskStates(const std::string& job) {
  // -o puts each record on one line, which ParseTaskStates relies on to keep a task's number and
  // state together.
  const Ran ran = RunProgram({"scontrol", "-o", "show", "job", job});
  // A job the scheduler has forgotten is no mistake: its tasks' outcomes say the rest.
  if (ran.status != 0) return {};
  return ParseTaskStates(ran.out);
}

void CancelJob(const std::string& job) {
  const Ran ran = RunProgram({"scancel", job});
  if (ran.status != 0) throw Refused("scancel", ran);
}

}  // namespace cli
