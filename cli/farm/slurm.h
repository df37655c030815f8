// Slurm, the cluster's scheduler, through its own programs: sbatch, scontrol and scancel.
#pragma once

#include <map>
#include <string>

#include "farm/shot.h"

namespace cli {

struct ArrayRequest {
  std::string script;  // the task script's path
  std::string record;  // where the tasks' logs go
  int tasks = 1;
  int cpusPerTask = 0;  // 0: the scheduler's default
  std::string partition, time;
};

// Submits the array; its job id. Throws CommandError with sbatch's own words when it refuses.
std::string SubmitArray(const ArrayRequest& request);

// Each task's state by its task number, as scontrol shows the job (finished tasks as long as the
// scheduler keeps them); empty when it knows the job no more.
std::map<int, TaskState> TaskStates(const std::string& job);

// The tasks of scontrol's one-line records ("JobId=... ArrayTaskId=3-7 JobState=PENDING ...").
std::map<int, TaskState> ParseTaskStates(const std::string& records);

// Throws CommandError with scancel's words when it cannot.
void CancelJob(const std::string& job);

}  // namespace cli
