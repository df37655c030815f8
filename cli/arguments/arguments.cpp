/*
 * Builds the command-line options that fill the engine's option records. Each Add function binds
 * fields of a record the caller owns, and CLI11 writes them later, while it parses, so the record
 * must outlive the parse and stay at its address. The validators judge the raw text first: an
 * empty string accepts it, anything else is the message for the user. AddBatchKeying combines the
 * key, reading and layer options with those for jobs and image size; the other groups are added by
 * calls of their own.
 */
#include "arguments/arguments.h"

#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/frames.h"
#include "system/cores.h"

namespace cli {

using namespace engine;

namespace {

// Kept below 32767, the largest signed 16-bit value, which leaves 767 beyond the furthest position
// for what is added to it.
constexpr int kFramePositionLimit = 32000;

constexpr const char* kCompressionHelp =
    "How hard results are compressed, always losslessly. By default a result of the input's "
    "format keeps the input's lossless compression (a lossy one becomes the nearest lossless), "
    "zip at the level of fast, and any other result is fast. Given, it applies to every result: "
    "fast is zlib level 1 and, in PNG, one cheap row filter; small is level 9; none stores; 0-9 "
    "is that zlib level (PNG then tries every row filter on each row). PNG takes it as its zlib "
    "level, TIFF and EXR as zip at that level (none at 0); DPX is stored";

}  // namespace

// The three weights add up to 32768, so a grey pixel's luminance is its own value: 200, 200, 200
// gives 200. With b at 100 and a black softness of 20, a lies at 80: the key is 0 below 80 and 1
// from 100 up to c.
const char* const kKeyHelp = R"(How the key works:
  Each pixel's channel value (luminance = (9798 R + 19235 G + 3735 B) / 32768: the 15-bit
  Rec. 601 weights on the file's encoded values, not on linear light) is looked up in the key
  curve, and the pixel's alpha is multiplied by the result. The four points are on a 0-255
  scale; the 16-bit pass uses them on its 0-32768 scale.
    - from the black point b to the white point c the key is 1: the pixel keeps its alpha;
    - below b it falls to 0 over the black softness (from a to b), above c over the white
      softness (from c to d); outside a-d it is 0: the pixel becomes transparent;
    - --invert turns the curve upside down (1 - key): it keeps what lies outside the band.

    key 1 |           b__________c
          |          /            \
          |         /              \
        0 |________/                \________
          0        a                 d     255   channel value
    a = black point - black softness     d = white point + white softness
)";

// The whole text must be one decimal number: from_chars skips no spaces and takes no plus sign, so
// " 5" and "+5" are refused while "-5" is read. Both bounds are themselves accepted.
CLI::Validator WholeNumber(int low, int high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        int value = 0;
        const char* end = text.data() + text.size();
        const auto [at, error] = std::from_chars(text.data(), end, value);
        // A number too big for int leaves value at 0, so the error code must be tested for
        // 99999999999 to be reported as outside the range. Otherwise the range is judged only if
        // the text was read to its end: 12x goes on to the next test.
        if (error == std::errc::result_out_of_range ||
            (error == std::errc{} && at == end && (value < low || value > high)))
          return text + " is outside " + std::to_string(low) + "-" + std::to_string(high);
        if (error != std::errc{} || at != end) return text + " is not a whole number";
        return "";
      },
      std::to_string(low) + "-" + std::to_string(high));
}

// One pass over the names builds two lists, in the form x,y,z for the help and x, y or z for the
// refusal. The check holds its own copy of the second, because it runs during the parse, after
// this function has returned.
CLI::Validator ChannelName() {
  std::string listed, said;
  const std::size_t count = std::size(keyer::kChannelNames);
  for (std::size_t i = 0; i < count; ++i) {
    listed.append(i == 0 ? "" : ",").append(keyer::kChannelNames[i]);
    said.append(i == 0 ? "" : i + 1 == count ? " or " : ", ").append(keyer::kChannelNames[i]);
  }
  return CLI::Validator(
      [said](std::string& text) -> std::string {
        // Channel numbers follow the order of kChannelNames, starting at ChannelLuminance, so the
        // difference taken below is the index of the name.
        const std::optional<std::int32_t> channel = keyer::ChannelByName(text);
        if (!channel)
          return text + " is not a channel: name " + said + " (in any case), or L, R, G, B or A";
        // Said by its one name from here on: in the histogram's table, the notes, the tasks.
        text = keyer::kChannelNames[*channel - keyer::ChannelLuminance];
        return "";
      },
      // Listed as the parser lists choices, for the help and the completion made from it.
      "{" + listed + "}");
}

// Makes an option for each parameter number from ParamChannel to ParamInvert, both included, in
// that order. The fields of keys must hold their defaults beforehand, since capture_default_str
// copies the present value into the help at once.
void AddKeyOptions(CLI::App& command, KeyOptions& keys) {
  for (int param = keyer::ParamChannel; param <= keyer::ParamInvert; ++param) {
    const keyer::KeySetting& setting = keyer::SettingOf(param);
    const std::string option = keyer::OptionName(setting), help(setting.help);
    switch (setting.kind) {
      // transform lets the validator replace the text, which check does not, so keys.channel
      // receives the full name even when a single letter was typed.
      case keyer::SettingKind::Choice:
        command.add_option(option, keys.channel, help)
            ->transform(ChannelName())
            ->capture_default_str();
        break;
      case keyer::SettingKind::Whole:
        // ValueOf picks the field of keys.points that belongs to this parameter, and CLI11 keeps a
        // reference to it until the parse.
        command.add_option(option, keyer::ValueOf(keys.points, param), help)
            ->check(WholeNumber(setting.low, setting.high))
            ->capture_default_str();
        break;
      case keyer::SettingKind::Switch:
        command.add_flag(option, keys.invert, help);
        break;
    }
  }
}

void AddFrameOptions(CLI::App& command, KeyOptions& keys) {
  // The host's rectangles are 16-bit: a frame further out puts the track somewhere else.
  const auto frameRange = WholeNumber(-kFramePositionLimit, kFramePositionLimit);
  command
      .add_option("--frame-left", keys.frameLeft,
                  "Left of the control's frame in the host window's coordinates")
      ->check(frameRange)
      ->capture_default_str();
  command
      .add_option("--frame-top", keys.frameTop,
                  "Top of the control's frame in the host window's coordinates")
      ->check(frameRange)
      ->capture_default_str();
}

// With neither convention flag given, both fields keep the values they had. The text of inputs is
// copied into the help here, so it needs to live only for the call.
void AddReadingOptions(CLI::App& command, ReadingOptions& reading, const char* inputs) {
  command
      .add_option("--depth", reading.depth,
                  "Key in this pass (8 or 16) instead of the input's: 8 for 8-bit files, "
                  "16 for the rest; the file keeps its own depth")
      ->check(CLI::IsMember({8, 16}));
  auto* premultipliedFlag = command.add_flag(
      "--premultiplied", reading.premultiplied,
      std::string("Treat ") + inputs +
          " colour as premultiplied by alpha, whatever the file says (by default its metadata "
          "decides: EXR and DPX are premultiplied, PNG straight, TIFF as its alpha's tag says; a "
          "result is written in the input's convention, or in its own format's)");
  // The exclusion works both ways, so the two flags together are a parse error in either order. It
  // needs the other option's pointer, so --premultiplied has to be defined first.
  command
      .add_flag("--straight", reading.straight,
                std::string("Treat ") + inputs +
                    " colour as straight (not premultiplied), whatever the file says")
      ->excludes(premultipliedFlag);
}

void AddLayerOptions(CLI::App& command, ReadingOptions& reading) {
  command.add_option("--layer", reading.layer,
                     "Key this layer's colour (diffuse for diffuse.R, diffuse.G, diffuse.B), "
                     "writing its alpha (diffuse.A); every other channel stays as it is. By "
                     "default the unprefixed R, G, B (or Y), else the only layer there is");
  command.add_option("--part", reading.part,
                     "Key this image of a file of several (EXR parts, TIFF pages), by its number "
                     "from 0 or its name; the others are written as they are. By default the "
                     "first that holds the layer");
}

void AddBatchInputs(CLI::App& command, BatchOptions& batch, const std::string& inputsHelp) {
  command.add_option("inputs", batch.inputs, inputsHelp)->required();
  // The text is parsed twice: the check runs first, turning what ParseFrameList throws into a
  // message and dropping the result, then the callback parses again and stores the frames.
  command
      .add_option_function<std::string>(
          "--frames", [&batch](const std::string& text) { batch.frames = ParseFrameList(text); },
          "The frames of the inputs' frame patterns: 1001-2000, 1001-2000x2 (every second), or "
          "a list such as 1,5,10-20x5. Without it, a pattern's frames are its files on disk, "
          "in order")
      ->check(ReadableBy(ParseFrameList, "FRAMES"));
}

void AddBatchKeying(CLI::App& command, BatchOptions& batch) {
  AddKeyOptions(command, batch.keys);
  AddReadingOptions(command, batch.reading, "the inputs'");
  AddLayerOptions(command, batch.reading);
  // The CPU count goes only into the help text; batch.jobs keeps its value unless the option is
  // given.
  command
      .add_option("-j,--jobs", batch.jobs,
                  "Images keyed at once (default: " + std::to_string(UsableCpus()) +
                      ", the CPUs this process may use)")
      ->check(WholeNumber(1, 4096));
  command
      .add_option("--max-pixels", batch.maxPixels,
                  "Refuse images larger than this (default: what fits in half of this "
                  "machine's memory for the images keyed at once)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Signs, spaces and empty text are refused. Nineteen digits reach at most
            // 9999999999999999999, below the largest unsigned 64-bit number, while twenty could
            // exceed it.
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? "" : text + " is not a whole number of pixels";
          },
          "PIXELS"));
  command.add_flag("-q,--quiet", batch.quiet,
                   "No progress bar, no line for each image and no summary; warnings and errors "
                   "are still said");
}

// default_str only sets the text shown in the help and does not run the callback, so without the
// option the record stays as the caller set it.
void AddCompressionOption(CLI::App& command, Compression& compression) {
  command
      .add_option_function<std::string>(
          "--compression",
          [&compression](const std::string& text) {
            // The check below has let only the names through.
            compression = CompressionByName(text).value_or(Compression{});
            // Set after the assignment, which replaces the whole record and would overwrite the
            // mark.
            compression.given = true;
          },
          kCompressionHelp)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return CompressionByName(text)
                       ? ""
                       : text + " is not a compression: name fast, small, none or a level 0-9";
          },
          "fast|small|none|0-9"))
      ->default_str(compression.name);
}

}  // namespace cli
