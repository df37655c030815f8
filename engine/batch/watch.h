// What a front end hears of a batch while it runs, to show it its own way (a bar on a terminal,
// a host's progress). Called from the workers' threads; each does nothing unless overridden.
#pragma once

#include <cstddef>
#include <string>

#include "batch/jobs.h"

namespace engine {

class BatchWatch {
 public:
  virtual ~BatchWatch() = default;
  // The jobs planned, the workers that will key them and what one is called ("frame").
  virtual void Begun(std::size_t /*jobs*/, std::size_t /*workers*/, const char* /*noun*/) {}
  // Frames of a pattern that are not on disk, before any is keyed: a line for each pattern,
  // without the command's name. They fail the batch; its end holds them too.
  virtual void Missing(const std::string& /*line*/) {}
  // A warning about the batch as a whole (workers that could not be started), as it comes.
  virtual void Warned(const std::string& /*line*/) {}
  virtual void Started(std::size_t /*worker*/, const Job& /*job*/) {}
  // How far the worker's job is, from its rows.
  virtual void Rows(std::size_t /*worker*/, double /*fraction*/) {}
  virtual void Finished(std::size_t /*worker*/, const Job& /*job*/, const JobOutcome& /*outcome*/) {
  }
  // The work is over, before the report is made.
  virtual void Ended() {}
};

}  // namespace engine
