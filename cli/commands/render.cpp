// bandkey render: keys image files through the real module, as a host would. Many inputs (a
// folder, or the frames of a pattern) render in parallel, one effect instance per worker thread.
#include "commands/render.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "arguments/arguments.h"
#include "batch/batch.h"
#include "batch/histogram_output.h"
#include "batch/inputs.h"
#include "batch/outcome.h"
#include "batch/results.h"
#include "batch/shard.h"
#include "commands/commands.h"
#include "commands/keyed_batch.h"
#include "files/image_io.h"
#include "files/output_file.h"
#include "process/say.h"
#include "process/standard_streams.h"
#include "system/cores.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

// The array starts zeroed and the call is given one byte less than it holds, so the name ends in a
// zero even when cut short. On failure the outcome carries an empty host.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Runs in a fixed order: refuse clashes over the standard streams, key through KeyFiles, write the
// histograms, write the outcome, and only then raise the images' failures. A new step that reports
// on the batch belongs before ThrowFailures, or a failed batch will skip it.
void RenderAll(Run& run, const Globals& globals, const RenderOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (const std::optional<std::string> warning = options.batch.keys.Warning()) Say(*warning);
  const bool toStandardOutput = options.output == "-";
  // A lone - has no file name that a result in a folder could take, so the output has to be a
  // file. Output to - is exempt, as it needs no name.
  if (options.batch.inputs == std::vector<std::string>{"-"} && !toStandardOutput &&
      MeansFolder(options.output, false))
    throw CommandError{options.output + ": name a file (or -) for the standard input's result",
                       kUsageExit};
  // Checked before anything is keyed: image bytes and histogram text in one stream could not be
  // told apart by its reader.
  if (toStandardOutput && options.histogram == "-")
    throw CommandError{
        "--histogram: the standard output takes the image; name a file for the histograms",
        kUsageExit};
  BatchRequest request;
  // Filled by position, so the order here must follow the order of the struct's fields. The output
  // may still be - at this point; the branch below replaces it with a real path.
  request.results = {options.output, options.matte, options.preview, options.histogram};
  // Declared outside the branch because the temporary's owner has to outlive KeyFiles and last
  // until Deliver. It stays empty when the result goes to a file.
  std::optional<StandardOutput> standardOutput;
  if (toStandardOutput) {
    // Said of -, not of the temporary that holds the result.
    if (const std::string problem = ResultFormatProblem("-." + options.format); !problem.empty())
      throw CommandError{"-: " + problem};
    // From here KeyFiles is given the temporary's path, while options.output stays -. The flag
    // tells it that the path stands for the standard output.
    standardOutput.emplace(run, options.format);
    request.results.output = standardOutput->Path();
    request.imageToStandardOutput = true;
  }
  request.shard = options.shard;
  request.skipExisting = options.skipExisting;
  request.verbose = options.verbose;
  request.compression = options.compression;
  // True for either kind of data, the image or the histograms; the check above has ruled out both
  // at once. The batch's summary then has to go to the standard error, or it would end up inside
  // the data.
  request.dataToStandardOutput = toStandardOutput || options.histogram == "-";
  request.counts = !options.histogram.empty();
  // Failures of images come back in end.report and are held until the histograms and the outcome
  // are written.
  const BatchEnd end = KeyFiles(run, globals, options.batch, request);
  if (!options.histogram.empty())
    SayHistograms(run, options.histogram, end,
                  HistogramFormatFor(options.histogram, options.histogramFormat),
                  options.batch.keys.channel);
  if (!options.outcome.empty()) {
    OutcomeFacts facts;
    facts.shard = options.shard;
    facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.cpus = AffinityList();
    facts.host = HostName();
    WriteOutput(run, options.outcome, OutcomeJson(end, facts));
  }
  // Comes after the outcome, so that the JSON is written for a failed batch as well, and before
  // Deliver, so that a failed render sends no image to the standard output.
  ThrowFailures(end.report.failures);
  if (standardOutput) standardOutput->Deliver();
}

}  // namespace

// Only binds the options to the fields of `options`; it sets no callback. AddRenderCommand adds
// one that keys, while submit's ReadRender parses with the same definitions and keys nothing. The
// bindings refer into the struct, so the caller has to keep it alive until parsing is over.
CLI::App* AddRenderOptions(CLI::App& app, const std::shared_ptr<RenderOptions>& options) {
  CLI::App* command = app.add_subcommand(
      "render",
      "Key images through the module. Only alpha changes: every other channel, part, window, "
      "attribute, bit depth, tiling and lossless compression comes back as the file had it, bit "
      "for bit (premultiplied colour: multiplied by the new alpha instead of the old, where alpha "
      "changed).");
  command->footer(std::string(kKeyHelp) + R"(
Frame patterns:
  A name that is not a file on disk and holds #### (one # for each digit of padding), @@@@
  (likewise), %04d or %d is a frame pattern: plate.####.exr names plate.1001.exr and the
  others. Its frames are those of --frames, or without it the frames of its files on disk, in
  order. Missing frames are said by number on one line; the others are keyed, and the command
  fails at the end. Results named by a pattern (-o keyed.####.png) take each frame's number;
  results named by a folder keep the inputs' names.

Shards:
  --shard i/n keys the i-th of n contiguous, equal parts of the list of frames (or files),
  the same on every machine that is given the same list, so that n tasks of a scheduler share
  a shot without writing the same file: parallel bandkey render ... --shard {}/8 ::: $(seq 8).
  Give every task --frames, so that none depends on what is on disk when it starts. With
  --skip-existing a task run again keys only what is missing.

Progress:
  On a terminal one bar shows the batch: done of total, frames per second, time left and the
  file in hand. Each image's line goes to the standard output as the image is finished, just
  after its warnings on the standard error, every line flushed as it is said. A batch of
  several images ends with a summary line (keyed, skipped, failed, time) on the standard
  output, or on the standard error when the image or the histograms go to the standard
  output. --quiet leaves out the bar, the lines and the summary.

Histograms (--histogram, as bandkey histogram prints them):
  CSV for one image: the line bin,count and a line for each of the 256 bins. For several
  images or a pattern: the line frame,file,0,1,...,255 and a row for each image keyed (frame
  empty for an image that is not a frame). JSON: {"channel": ..., "images": [{"file": ...,
  "frame": 1001 or null, "bins": [256 counts]}, ...]}. Images left alone by --skip-existing
  are keyed all the same for their counts; an interrupted run writes no histogram file.
)");
  AddBatchInputs(
      *command, options->batch,
      "Image files, folders of them or frame patterns (plate.####.exr); - reads one image from "
      "the standard input");
  command
      ->add_option("-o,--output", options->output,
                   "Where the keyed image goes. A frame pattern names each frame's result; a "
                   "trailing /, an existing folder or several inputs (a folder, a pattern) mean "
                   "a folder (made with its parents), each result named as its input; else a "
                   "file (its folder is made). Existing files are overwritten unless "
                   "--skip-existing. - writes the standard output")
      ->required();
  command->add_option("--matte", options->matte,
                      "Also write the matte (the new alpha) here; a file, a folder or a frame "
                      "pattern, as -o");
  command->add_option("--preview", options->preview,
                      "Also write the keyed image over a checkerboard here, for looking at");
  AddBatchKeying(*command, options->batch);
  command->add_flag("--skip-existing", options->skipExisting,
                    "Leave results that are already there alone, for reruns (said on one line "
                    "with their count; one by one under --verbose)");
  AddVerboseFlag(*command, options->verbose);
  // A function option, since the text has to become a Shard inside an optional that stays empty
  // without the flag. CLI11 runs the check before the function, and both are given ParseShard, so
  // they agree on what is readable.
  command
      ->add_option_function<std::string>(
          "--shard", [options](const std::string& text) { options->shard = cli::ParseShard(text); },
          "Key only the i-th of n equal, contiguous parts of the frames or files (i/n, as 3/8), "
          "for a render farm")
      ->check(ReadableBy(cli::ParseShard, "i/n"));
  command->add_option("--histogram", options->histogram,
                      "Also write the histogram the module counted for each image into this "
                      "file (- for the standard output, when the image does not go there)");
  command
      ->add_option("--histogram-format", options->histogramFormat,
                   "csv or json (default: json for a .json file, else csv)")
      ->check(TableFormatCheck());
  command
      ->add_option("--format", options->format,
                   "The file type written to the standard output, by its extension")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // One to eight ASCII letters or digits: png passes, while .png, tar.gz and a/b are
            // refused for the dot or slash. RenderAll joins the text to "-." to make a name. Only
            // the shape is judged here; ResultFormatProblem is asked later about the type itself.
            // An empty return means accepted.
            const bool plain = !text.empty() && text.size() <= 8 &&
                               text.find_first_not_of(
                                   "abcdefghijklmnopqrstuvwxyz"
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos;
            return plain ? "" : text + " is not a file extension (png, exr, tif, ...)";
          },
          "EXTENSION"))
      ->capture_default_str();
  AddCompressionOption(*command, options->compression);
  command->add_option("--outcome", options->outcome,
                      "Also write what the batch came to as JSON into this file, whether it "
                      "failed or not: the jobs, how many were keyed and skipped, each failure "
                      "(file, frame, reason), the missing frames, the seconds, the CPUs it ran "
                      "on and the host; for a farm that gathers its tasks'");
  return command;
}

void AddVerboseFlag(CLI::App& command, bool& verbose) {
  command.add_flag("-v,--verbose", verbose,
                   "Also say what is read and written and why, a line each on the standard "
                   "error: each input's format, size, channels, sample types and the channels "
                   "keyed; each result's format and where its compression comes from; each "
                   "result left alone");
}

// The callback holds a share of the options, which keeps the fields bound by AddRenderOptions
// alive as long as the command. `globals` and `run` are held by reference and must still exist
// when the app parses.
void AddRenderCommand(CLI::App& app, Globals& globals, Run& run) {
  auto options = std::make_shared<RenderOptions>();
  AddRenderOptions(app, options)->callback([options, &globals, &run] {
    RenderAll(run, globals, *options);
  });
}

}  // namespace cli
