/*
 * Decides which jobs a run keys and words what came of them, without touching an image itself.
 * PlanBatch cuts the placed jobs to one shard and sets aside pattern frames that are not there.
 * ReportBatch then takes the outcomes in the order of plan.jobs, pairs them by index, and has
 * JobLines word each one that did not fail. Its counts feed both the closing summary and the last
 * failure line.
 */
#include "batch/plan.h"

#include <algorithm>
#include <utility>

#include "batch/frames.h"

namespace engine {

namespace {

// Said with the file's name as the user knows it.
std::string Said(const Job& job, const AboutFile& about) {
  // An empty path means the text stands on its own, with no name before it.
  return about.path.empty() ? about.text : job.Shown(about.path) + ": " + about.text;
}

}  // namespace

BatchPlan PlanBatch(std::vector<Job> placed, const InputList& list,
                    const std::optional<Shard>& shard,
                    const std::function<bool(const std::string&)>& exists) {
  BatchPlan plan;
  plan.oneImage = !list.many;
  plan.noun = list.patterns.empty() ? "image" : "frame";
  // The cut comes before the check for absent frames, so the shards divide the same list whatever
  // is on disk, and a missing frame is counted in the shard that holds it.
  if (shard) {
    const Span span = ShardSpan(placed.size(), *shard);
    placed = std::vector<Job>(
        std::make_move_iterator(placed.begin() + static_cast<std::ptrdiff_t>(span.begin)),
        std::make_move_iterator(placed.begin() + static_cast<std::ptrdiff_t>(span.end)));
  }
  // One list for each pattern, at the index that Job::pattern holds.
  std::vector<std::vector<int>> frames(list.patterns.size());
  plan.jobs.reserve(placed.size());
  for (Job& job : placed) {
    // Only frames of a pattern are checked; a plain file that is not there stays among the jobs.
    if (job.pattern >= 0 && job.frame && !exists(job.input)) {
      frames[static_cast<std::size_t>(job.pattern)].push_back(*job.frame);
      plan.absent.push_back(job);
    } else
      plan.jobs.push_back(std::move(job));
  }
  // Moving jobs out leaves the length of `placed` as it was: 10 placed and 8 kept give 2 missing.
  plan.missingFrames = placed.size() - plan.jobs.size();
  for (std::size_t p = 0; p < list.patterns.size(); ++p) {
    if (frames[p].empty()) continue;
    // Frames given by --frames keep the caller's order until here.
    std::sort(frames[p].begin(), frames[p].end());
    const bool one = frames[p].size() == 1;
    plan.missing.push_back(list.patterns[p] + (one ? ": frame " : ": frames ") +
                           DescribeFrames(frames[p]) + (one ? " is missing" : " are missing"));
  }
  return plan;
}

namespace {

// When data goes to the standard output, these lines are held back so that they do not mix with
// it.
bool SaysEach(const BatchRequest& request, bool quiet) {
  return !quiet && request.reportEach && !request.dataToStandardOutput;
}

}  // namespace

std::vector<BatchLine> JobLines(const Job& job, const JobOutcome& outcome,
                                const BatchRequest& request, bool quiet) {
  std::vector<BatchLine> lines;
  // The notes and warnings of such a job are dropped too; ReportBatch puts a failed job's error
  // among the failures.
  if (outcome.state == JobState::Failed || outcome.state == JobState::NotRun) return lines;
  if (request.verbose && !quiet)
    for (const AboutFile& note : outcome.notes) lines.push_back({true, Said(job, note)});
  // Warnings are said even when quiet.
  for (const AboutFile& warning : outcome.warnings) lines.push_back({true, Said(job, warning)});
  // Only Done and Skipped reach this point, so this holds back the line of a skipped job unless
  // verbose.
  const bool said = outcome.state == JobState::Done || request.verbose;
  if (said && SaysEach(request, quiet))
    lines.push_back({false, Said(job, {job.output, outcome.report})});
  return lines;
}

std::string LeftAlone(std::size_t results) {
  if (results == 1) return "already there, left as it is";
  return std::to_string(results) + " results already there, left as they are";
}

BatchReport ReportBatch(const BatchPlan& plan, const std::vector<JobOutcome>& outcomes,
                        const std::vector<std::string>& misbehaviour, const BatchRequest& request,
                        bool quiet, int signal, double seconds) {
  BatchReport report;
  BatchCounts& counts = report.counts;
  counts.total = plan.jobs.size() + plan.missingFrames;
  // A missing frame counts as failed as well: with 8 jobs run, 1 of them failed, and 2 frames
  // missing, the total is 10, failed 3 and missing 2.
  counts.failed = counts.missing = plan.missingFrames;
  counts.seconds = seconds;
  report.failures = misbehaviour;
  const Job* leftAlone = nullptr;  // the one, when only one was
  // A job that did not run adds to none of done, skipped or failed, so after an interruption these
  // can sum to less than the total.
  for (std::size_t i = 0; i < outcomes.size() && i < plan.jobs.size(); ++i) {
    const JobOutcome& outcome = outcomes[i];
    const Job& job = plan.jobs[i];
    counts.done += outcome.state == JobState::Done;
    counts.skipped += outcome.state == JobState::Skipped;
    if (outcome.state == JobState::Failed) {
      ++counts.failed;
      report.failures.push_back(Said(job, outcome.error));
      continue;
    }
    // Overwritten by each skipped job, but read only when exactly one was, and then it is that
    // one. It points into the plan, which outlives this call.
    if (outcome.state == JobState::Skipped) leftAlone = &job;
    for (BatchLine& line : JobLines(job, outcome, request, quiet))
      report.lines.push_back(std::move(line));
  }
  // Results left alone are the rule in a rerun: counted on one line, not one line each.
  if (counts.skipped > 0 && !request.verbose && SaysEach(request, quiet))
    report.closing.push_back({false, counts.skipped == 1
                                         ? Said(*leftAlone, {leftAlone->output, LeftAlone(1)})
                                         : LeftAlone(counts.skipped)});
  // The summary moves to the standard error when the standard output carries data.
  if (!plan.oneImage && !quiet)
    report.closing.push_back(
        {request.dataToStandardOutput, SummaryLine(counts, plan.noun, request.verb)});
  const std::string nouns = std::string(plan.noun) + (counts.total == 1 ? "" : "s");
  // An interruption takes the place of the count of failures; each failed job still has its own
  // line above.
  if (signal != 0)
    // Results left alone are kept as much as those made.
    report.failures.push_back("interrupted: " + std::to_string(counts.done + counts.skipped) +
                              " of " + std::to_string(counts.total) + " " + nouns + " finished" +
                              (request.results.output.empty() ? "" : " and kept"));
  else if (counts.failed > 0 && (counts.total > 1 || counts.missing > 0))
    // A missing frame has no line among the failures (it was said before the keying), so even
    // one of one is counted here: a farm's task of one frame must not take it for a success.
    report.failures.push_back(std::to_string(counts.failed) + " of " +
                              std::to_string(counts.total) + " " + nouns + " failed");
  return report;
}

}  // namespace engine
