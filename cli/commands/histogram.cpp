// bandkey histogram: the 256 bins the module counts as it renders an image, printed as a table
// for other programs: the same numbers its control draws.
#include <memory>
#include <string>

#include "arguments/arguments.h"
#include "batch/batch.h"
#include "batch/histogram_output.h"
#include "commands/commands.h"
#include "commands/keyed_batch.h"
#include "commands/render.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

// The format is kept as text and turned into a TableFormat when the table is written.
struct HistogramOptions {
  BatchOptions batch;
  std::string format = "csv";
  bool verbose = false;
};

// Runs the batch for its counts. The standard output is to hold the table and nothing else, so the
// request says that data goes there and asks for no report on each image.
void PrintHistograms(Run& run, const Globals& globals, const HistogramOptions& options) {
  BatchRequest request;
  request.dataToStandardOutput = true;
  request.reportEach = false;
  request.counts = true;
  request.verb = "counted";
  request.verbose = options.verbose;
  // KeyFiles throws when a signal stopped the batch, so no table is printed in that case.
  const BatchEnd end = KeyFiles(run, globals, options.batch, request);
  // The table goes out before the failures are thrown, so that the images that were counted are
  // printed even when others failed. The option's check has let only known format names through,
  // so csv as a fallback is a formality.
  SayHistograms(run, "-", end,
                cli::TableFormatByName(options.format).value_or(cli::TableFormat::Csv),
                options.batch.keys.channel);
  ThrowFailures(end.report.failures);
}

}  // namespace

void AddHistogramCommand(CLI::App& app, Globals& globals, Run& run) {
  // Shared with the callback, which outlives this function.
  auto options = std::make_shared<HistogramOptions>();
  CLI::App* command = app.add_subcommand(
      "histogram",
      "Print the histogram the module counts as it renders each image: 256 bins of the chosen "
      "channel, the numbers its control draws.");
  command->footer(R"(Formats:
  csv, for one image: the line bin,count, then a line bin,count for each of the 256 bins.
  csv, for several images or a frame pattern: the line frame,file,0,1,...,255, then a row for
  each image counted: its frame number (empty for an image that is not a frame), its file
  (control characters escaped as \n or \xHH; quoted where it holds a comma or a quote, and
  after a ' where it begins with =, +, -, @, a tab or a carriage return, so that a
  spreadsheet takes it for text) and its 256 counts.
  json: {"channel": "luminance", "images": [{"file": "plate.1001.exr", "frame": 1001,
  "bins": [256 counts]}, ...]}, "frame" null for an image that is not a frame.
The counts go to the standard output in the order of the inputs; failures and, for several
images, a summary to the standard error. Frame patterns and --frames are as bandkey render
takes them.)");
  AddBatchInputs(
      *command, options->batch,
      "Image files, folders of them or frame patterns (plate.####.exr); - reads one image from "
      "the standard input");
  command->add_option("--format", options->format, "csv or json")
      ->check(TableFormatCheck())
      ->capture_default_str();
  // The keying options matter to the counts as well: the channel chosen among them is also handed
  // to SayHistograms with the table's format.
  AddBatchKeying(*command, options->batch);
  AddVerboseFlag(*command, options->verbose);
  command->callback([options, &globals, &run] { PrintHistograms(run, globals, *options); });
}

}  // namespace cli
