// The engine's neutral records as the command's options (CLI11): the key settings from their one
// definition, the reading of files, a batch's inputs and keying, the compression, and the
// checks those options share.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>

#include "batch/jobs.h"
#include "files/compression.h"
#include "options/key_options.h"

namespace cli {

// What the key parameters do, for the help of the commands that take them.
extern const char* const kKeyHelp;

// A whole number in [low, high], said plainly when it is not one.
CLI::Validator WholeNumber(int low, int high);

// A channel's name as keyer reads it (any case, or its first letter), made its one name.
CLI::Validator ChannelName();

// The text checked by the parser that reads it: what the parser throws as
// std::invalid_argument is the message.
template <class Parse>
CLI::Validator ReadableBy(Parse parse, const std::string& name) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return "";
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
      },
      name);
}

// The key settings; AddFrameOptions adds where the control's frame lies, for the control's
// commands.
void AddKeyOptions(CLI::App& command, engine::KeyOptions& keys);
void AddFrameOptions(CLI::App& command, engine::KeyOptions& keys);

// The pass and the convention of `inputs` ("the inputs'"); --layer and --part.
void AddReadingOptions(CLI::App& command, engine::ReadingOptions& reading, const char* inputs);
void AddLayerOptions(CLI::App& command, engine::ReadingOptions& reading);

// The inputs and --frames; the key, how files are keyed, --jobs and --quiet.
void AddBatchInputs(CLI::App& command, engine::BatchOptions& batch, const std::string& inputsHelp);
void AddBatchKeying(CLI::App& command, engine::BatchOptions& batch);

// --compression on `command`, into `compression`, with its default said in the help.
void AddCompressionOption(CLI::App& command, engine::Compression& compression);

}  // namespace cli
