/*
 * Builds the JSON summary of a finished batch by joining strings. One pass over the outcomes,
 * matched to their jobs by index, counts what was keyed and skipped and collects the failures; the
 * absent jobs supply the missing frames. The pieces are then joined in a fixed order, with names,
 * reasons and the host escaped by JsonString.
 */
#include "batch/outcome.h"

#include <cstdio>

#include "system/json_text.h"

namespace engine {

namespace {

// Three decimals: 12.3456 becomes "12.346".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

std::string Frame(const std::optional<int>& frame) {
  return frame ? std::to_string(*frame) : "null";
}

}  // namespace

std::string OutcomeJson(const BatchEnd& end, const OutcomeFacts& facts) {
  std::size_t keyed = 0, skipped = 0;
  std::string failed;
  for (std::size_t i = 0; i < end.outcomes.size() && i < end.jobs.size(); ++i) {
    const JobOutcome& outcome = end.outcomes[i];
    const Job& job = end.jobs[i];
    if (outcome.state == JobState::Done) ++keyed;
    if (outcome.state == JobState::Skipped) ++skipped;
    // A job that never ran is listed with the failures, so that a stopped batch accounts for each
    // job it left.
    if (outcome.state != JobState::Failed && outcome.state != JobState::NotRun) continue;
    const std::string reason = outcome.state == JobState::NotRun
                                   ? "not keyed: the batch stopped first"
                                   : outcome.error.text;
    // The empty string doubles as the mark of the first entry, which takes no comma.
    failed += failed.empty() ? "\n    " : ",\n    ";
    failed += "{\"file\": " + JsonString(job.Shown(job.input)) +
              ", \"frame\": " + Frame(job.frame) + ", \"reason\": " + JsonString(reason) + "}";
  }
  // Bare frame numbers without their pattern: two patterns that both lack frame 1013 list it
  // twice.
  std::string missing;
  for (const Job& job : end.absent) {
    if (!missing.empty()) missing += ", ";
    missing += Frame(job.frame);
  }
  std::string cpus;
  for (const int cpu : facts.cpus) {
    if (!cpus.empty()) cpus += ", ";
    cpus += std::to_string(cpu);
  }
  std::string json = "{\n  \"shard\": ";
  json += facts.shard ? "\"" + std::to_string(facts.shard->index) + "/" +
                            std::to_string(facts.shard->count) + "\""
                      : std::string("null");
  // Absent jobs are in this total but not under "failed"; 8 jobs run and 2 absent give 10, with
  // the 2 under "missing".
  json += ",\n  \"jobs\": " + std::to_string(end.jobs.size() + end.absent.size());
  json += ",\n  \"keyed\": " + std::to_string(keyed);
  json += ",\n  \"skipped\": " + std::to_string(skipped);
  json += ",\n  \"failed\": [" + failed + (failed.empty() ? "]" : "\n  ]");
  json += ",\n  \"missing\": [" + missing + "]";
  json += ",\n  \"seconds\": " + Number(facts.seconds);
  json += ",\n  \"cpus\": [" + cpus + "]";
  json += ",\n  \"host\": " + JsonString(facts.host) + "\n}\n";
  return json;
}

}  // namespace engine
