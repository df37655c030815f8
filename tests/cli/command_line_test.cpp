// The command line as a user types it: the mistakes in every subcommand's, said in one line that
// points at that subcommand's help and exit 2, the nearest names offered for a typo, channel
// names in any case, and a drag that grabs nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments/usage.h"
#include "support/bandkey_command.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using bandkey_test::Lines;
using bandkey_test::Outcome;
using bandkey_test::RunBandkey;

TEST(NearestNames, OffersOnlyWhatASlipAway) {
  const std::vector<std::string> subcommands = {"describe", "control", "drag",   "histogram",
                                                "render",   "submit",  "sample", "preview"};
  const std::vector<std::string> options = {"--channel",
                                            "--black-point",
                                            "--white-point",
                                            "--black-softness",
                                            "--white-softness",
                                            "--jobs",
                                            "-j",
                                            "--help",
                                            "-h"};
  const std::vector<std::string> tied = {"black", "block", "blank"};
  struct Case {
    std::string given;
    const std::vector<std::string>& names;
    std::vector<std::string> nearest;
  } cases[] = {
      {"rendr", subcommands, {"render"}},         // a letter left out
      {"rednre", subcommands, {"render"}},        // two swapped: one slip each
      {"Render", subcommands, {"render"}},        // case aside
      {"histgoram", subcommands, {"histogram"}},  // two letters swapped
      {"hist", subcommands, {"histogram"}},       // begun
      {"smaple", subcommands, {"sample"}},
      {"sumbit", subcommands, {"submit"}},
      {"renderer", subcommands, {"render"}},  // two letters too many, in a long word
      {"drg", subcommands, {"drag"}},
      {"frobnicate", subcommands, {}},  // nothing near
      {"rndr", subcommands, {}},        // two slips in a short word are too many
      {"dr", subcommands, {}},          // too short to guess from
      {"--chanel", options, {"--channel"}},
      {"--CHANNEL", options, {"--channel"}},
      {"--chan", options, {"--channel"}},
      {"--black-piont", options, {"--black-point"}},
      {"--black-softnes", options, {"--black-softness"}},
      {"--whit-point", options, {"--white-point"}},
      {"--blak-point", options, {"--black-point"}},
      {"--xxack-point", options, {"--black-point"}},
      {"--lack-point", options, {"--black-point"}},
      {"--point", options, {}},
      {"--softness", options, {}},
      // Equally near: both, in the order given.
      {"blxck", tied, {"black", "block"}},
      {"--job", options, {"--jobs"}},
      {"-x", options, {}},
      {"--hel", options, {"--help"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::NearestNames(c.given, c.names), c.nearest) << c.given;
}

// Each mistake is refused before anything is read, written or loaded: exit 2, and one line on
// the standard error, the words expected and the help that explains.
using CommandLine = bandkey_test::InFolder;

TEST_F(CommandLine, UsageMistakesExit2InOneLineNamingTheirHelp) {
  const std::string in = At("a.png"), out = At("out.png"), shot = At("plate.####.png");
  struct Case {
    std::string arguments;
    std::string help;  // the subcommand whose --help is named; empty for the command's
    std::vector<std::string> said;
  };
  const std::string render = "render " + in + " -o " + out;
  const std::string histogram = "histogram " + in;
  const std::string control = "control -o " + out;
  const std::string sample = "sample -o " + out;
  const std::string preview = "preview " + in;
  const std::vector<Case> cases = {
      // The command itself.
      {"rendr " + in + " -o " + out,
       "",
       {"unknown subcommand 'rendr'; did you mean 'render'?", "bandkey --help lists them"}},
      {"frobnicate", "", {"unknown subcommand 'frobnicate' (bandkey --help lists them)"}},
      {"--verison", "", {"unknown option '--verison'; did you mean '--version'?"}},
      {"--modul " + in + " describe", "", {"unknown option '--modul'; did you mean '--module'?"}},
      {"--module", "", {"--module"}},
      // describe
      {"describe extra", "describe", {"unexpected argument 'extra' for describe"}},
      {"describe --modle x", "describe", {"unknown option '--modle'", "'--module'"}},
      // render: unknown options, missing arguments, each option's bad values, conflicts.
      {"render --chanel red",
       "render",
       {"unknown option '--chanel' for render; did you mean '--channel'?"}},
      {render + " --chanel=red", "render", {"unknown option '--chanel' for render", "'--channel'"}},
      {render + " -x", "render", {"unknown option '-x' for render ("}},
      {"render", "render", {"inputs is required"}},
      {"render " + in, "render", {"--output is required"}},
      {render + " --channel purple", "render", {"purple is not a channel", "L, R, G, B or A"}},
      {render + " --channel Rd", "render", {"Rd is not a channel"}},
      {render + " --black-point 256", "render", {"--black-point", "256 is outside 0-255"}},
      {render + " --white-point -1", "render", {"--white-point", "-1 is outside 0-255"}},
      {render + " --black-softness x", "render", {"x is not a whole number"}},
      {render + " --white-softness 2.5", "render", {"2.5 is not a whole number"}},
      {render + " --depth 12", "render", {"--depth"}},
      {render + " --premultiplied --straight", "render", {"excludes"}},
      {render + " --jobs 0", "render", {"--jobs", "0 is outside 1-4096"}},
      {render + " --jobs", "render", {"--jobs"}},
      {render + " --max-pixels lots", "render", {"lots is not a whole number of pixels"}},
      {render + " --frames 1-x", "render", {"--frames"}},
      {render + " --compression 10", "render", {"10 is not a compression"}},
      {render + " --shard 3/2", "render", {"--shard"}},
      // histogram
      {"histogram", "histogram", {"inputs is required"}},
      {histogram + " --format xml", "histogram", {"--format"}},
      {histogram + " --channel hue", "histogram", {"hue is not a channel"}},
      {histogram + " --jobs 5000", "histogram", {"5000 is outside 1-4096"}},
      {histogram + " --straight --premultiplied", "histogram", {"excludes"}},
      {histogram + " --fromat json",
       "histogram",
       {"unknown option '--fromat' for histogram", "did you mean '--format'?"}},
      // control
      {"control", "control", {"--output is required"}},
      {control + " --scale 0", "control", {"--scale"}},
      {control + " --scale 17", "control", {"--scale"}},
      {control + " --frame-left 40000", "control", {"40000 is outside -32000-32000"}},
      {control + " --channel x", "control", {"x is not a channel"}},
      {control + " extra", "control", {"unexpected argument 'extra' for control"}},
      // drag
      {"drag", "drag", {"--from and --to, or --grab and --by"}},
      {"drag --from 10 --to 20", "drag", {"--from", "10 is not a point: give H,V"}},
      {"drag --from 1,2 --to 20", "drag", {"--to", "20 is not a point"}},
      {"drag --from a,b --to 1,2", "drag", {"a,b is not a point"}},
      {"drag --from 1,2, --to 1,2", "drag", {"1,2, is not a point"}},
      {"drag --from 1,2 --to 99999,1", "drag", {"99999,1 is not a point"}},
      {"drag --from 1,2", "drag", {"--from requires --to"}},
      {"drag --to 1,2", "drag", {"--to requires --from"}},
      {"drag --grab softness --by 5", "drag", {"softness is not a handle or the band"}},
      {"drag --grab band --by five", "drag", {"five is not a whole number"}},
      {"drag --grab band", "drag", {"--grab requires --by"}},
      {"drag --by 4", "drag", {"--by requires --grab"}},
      {"drag --grab band --by 4 --from 1,2 --to 3,4", "drag", {"excludes"}},
      {"drag --grab band --by 4 --black-point 300", "drag", {"300 is outside 0-255"}},
      {"drag --grab band --by 4 --frame-top -40000", "drag", {"outside -32000-32000"}},
      {"drag --grab band --by 4 extra", "drag", {"unexpected argument 'extra' for drag"}},
      // sample
      {"sample", "sample", {"--output is required"}},
      {sample + " --width 0", "sample", {"--width"}},
      {sample + " --height 3", "sample", {"--height"}},
      {sample + " --depth 10", "sample", {"--depth"}},
      {sample + " extra", "sample", {"unexpected argument 'extra' for sample"}},
      // preview
      {"preview", "preview", {"input is required"}},
      {"preview -", "preview", {"-: the preview keys an image file"}},
      {preview + " --scale 9", "preview", {"--scale", "9 is outside 1-8"}},
      {preview + " --proxy sometimes", "preview", {"--proxy"}},
      {preview + " " + At("b.png"), "preview", {"unexpected argument"}},
      {preview + " --chanel red", "preview", {"did you mean '--channel'?"}},
      // submit, and the render it is given, in render's words.
      {"submit", "submit", {"give the render after --"}},
      {"submit -- rendr " + in, "submit", {"give the render after --"}},
      {"submit --tasks 0 -- render " + shot + " -o " + At("out/"), "submit", {"--tasks"}},
      {"submit -- render - -o " + At("out/"), "submit", {"cannot share the standard streams"}},
      {"submit -- render " + shot + " --chanel red -o " + At("out/"),
       "render",
       {"submit: the render: unknown option '--chanel' for render; did you mean '--channel'?"}},
      {"submit -- render " + shot + " --channel purple -o " + At("out/"),
       "render",
       {"submit: the render:", "purple is not a channel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome r = RunBandkey(c.arguments, "2>&1 >/dev/null");
    EXPECT_EQ(r.exitCode, 2) << r.text;
    const std::vector<std::string> said = Lines(r.text);
    ASSERT_EQ(said.size(), 1u) << r.text;
    EXPECT_THAT(said[0], StartsWith("bandkey: "));
    for (const std::string& part : c.said) EXPECT_THAT(said[0], HasSubstr(part));
    const std::string help = c.help.empty() ? "bandkey --help" : "bandkey " + c.help + " --help";
    EXPECT_THAT(said[0], HasSubstr("(" + help + " "));
    EXPECT_TRUE(Files().empty());
  }
}

// Mistakes of the line as a whole, seen once its options are read, exit 2 too, before anything
// is read or written.
TEST_F(CommandLine, MistakesOfTheWholeLineExit2) {
  const std::string in = At("a.png");
  const struct {
    std::string arguments;
    std::string said;
  } cases[] = {
      {"render - " + in + " -o " + At("out/"), "-: the standard input is one image"},
      {"render - -o " + At("out/"), "name a file (or -) for the standard input's result"},
      {"render " + in + " -o - --histogram -", "--histogram: the standard output takes the image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome r = RunBandkey(c.arguments, "2>&1 >/dev/null </dev/null");
    EXPECT_EQ(r.exitCode, 2) << r.text;
    ASSERT_EQ(Lines(r.text).size(), 1u) << r.text;
    EXPECT_THAT(r.text, HasSubstr(c.said));
    EXPECT_TRUE(Files().empty());
  }
}

// A channel is named as the module's popup shows it, in any case or by its first letter; each
// keys and is said as its one name.
TEST_F(CommandLine, ChannelsAreTakenInAnyCaseAndByTheirFirstLetter) {
  ASSERT_EQ(RunBandkey("sample --width 24 --height 8 -o " + At("a.png")).exitCode, 0);
  const auto counted = [this](const std::string& channel) {
    return RunBandkey("histogram " + At("a.png") + " --format json --channel " + channel,
                      "2>/dev/null");
  };
  for (const char* name : {"luminance", "red", "green", "blue", "alpha"}) {
    const Outcome expected = counted(name);
    ASSERT_EQ(expected.exitCode, 0) << name;
    ASSERT_THAT(expected.text, HasSubstr("\"channel\": \"" + std::string(name) + "\""));
    std::string capital = name, upper = name;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& given :
         {capital, upper, std::string(1, capital[0]), std::string(1, name[0])}) {
      const Outcome r = counted(given);
      EXPECT_EQ(r.exitCode, 0) << given;
      EXPECT_EQ(r.text, expected.text) << given;
    }
  }
  // The bins differ from channel to channel, so the names above were each keyed as their own.
  EXPECT_NE(counted("R").text.substr(40), counted("G").text.substr(40));
}

// A click that grabs nothing moves nothing: the values are printed as they were, and the
// command says so and fails, so that a script does not take them for the drag's.
TEST(Drags, AClickThatGrabsNothingSaysSoAndFails) {
  const Outcome r =
      RunBandkey("drag --from 1,1 --to 20,1 --black-point 100 --white-point 120", "2>&1");
  EXPECT_EQ(r.exitCode, 1) << r.text;
  EXPECT_THAT(r.text, HasSubstr("Click at 1,1: misses the handles and the band"));
  EXPECT_THAT(r.text, HasSubstr("End:    black point 100, white point 120"));
  EXPECT_THAT(r.text, HasSubstr("bandkey: the click at 1,1 grabbed nothing; nothing moved\n"));
  EXPECT_THAT(r.text, Not(HasSubstr("Drag to")));

  // One that grabs a handle still drags it and succeeds.
  const Outcome grabbed =
      RunBandkey("drag --from 103,78 --to 153,78 --black-point 100 --white-point 120", "2>&1");
  EXPECT_EQ(grabbed.exitCode, 0) << grabbed.text;
  EXPECT_THAT(grabbed.text, HasSubstr("Drag to 153,78"));
  EXPECT_THAT(grabbed.text, Not(HasSubstr("nothing moved")));
}

}  // namespace
