// bandkey drag: a click and drag gesture on the control, played through the module's Event
// command as the host sends it; prints what each event changed and the values at the end.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "control_options.h"
#include "keyer/grab.h"
#include "keyer/parameters.h"

namespace cli {

namespace {

// The points stay as text until Drag parses them, so that a bad one can be quoted in the error.
struct DragOptions {
  KeyOptions keys;
  std::string from;
  std::vector<std::string> to;
};

// Reads "12,-5" as 12 and -5. Each number must use up its whole side of the first comma: "12 ,5"
// stops at the space, and "1,2,3" leaves ",3" over, so both are refused.
std::pair<int, int> ParsePoint(const std::string& text, const char* option) {
  const std::size_t comma = text.find(',');
  // std::stoi throws on empty, non-numeric or out-of-range text; the empty handler lets these
  // reach the same message as a missing comma.
  try {
    if (comma != std::string::npos) {
      std::size_t used = 0;
      const int h = std::stoi(text.substr(0, comma), &used);
      if (used == comma) {
        const std::string rest = text.substr(comma + 1);
        const int v = std::stoi(rest, &used);
        if (used == rest.size()) return {h, v};
      }
    }
  } catch (const std::exception&) {
  }
  throw CommandError{std::string(option) + " " + text + ": expected H,V (two whole numbers)"};
}

void PrintValues(const keyer::KeyValues& v) {
  std::printf("black point %d, white point %d, black softness %d, white softness %d\n",
              v.blackPoint, v.whitePoint, v.blackSoftness, v.whiteSoftness);
}

// Reads what the control reports after an event, so it is called after each Click or Drag and
// before the next one. The event code is printed only when it is not zero.
void PrintOutcome(hostsim::ControlHost& control, std::int32_t code) {
  std::string changed;
  for (int index : control.ChangedParams())
    changed += (changed.empty() ? "" : ", ") + std::string(keyer::ParamName(index));
  std::printf("    handled %s; changed: %s", control.Handled() ? "yes" : "no",
              changed.empty() ? "nothing" : changed.c_str());
  if (code != 0) std::printf("; event code %d", code);
  std::printf("\n");
}

// All points are parsed before the session opens, so a mistyped --to fails before the module is
// loaded or any event is sent.
void Drag(const Globals& globals, const DragOptions& options) {
  const auto from = ParsePoint(options.from, "--from");
  std::vector<std::pair<int, int>> steps;
  for (const auto& to : options.to) steps.push_back(ParsePoint(to, "--to"));

  ControlSession session(globals, options.keys);
  hostsim::ControlHost& control = session.Control();
  hostsim::Effect& effect = session.Effect();
  std::printf("Start:  ");
  PrintValues(keyer::ValuesOf(effect));

  const std::int32_t code = control.Click(from.first, from.second);
  // Taken from the event record as the click left it, before a drag can change that record.
  const keyer::Grab grab = keyer::GrabOf(control.Record());
  std::printf("Click at %d,%d: ", from.first, from.second);
  if (grab.kind == keyer::GrabKind::Nothing)
    std::printf("misses the handles and the band\n");
  else
    std::printf("grabs %s\n", keyer::GrabName(grab).c_str());
  PrintOutcome(control, code);

  // Without a request to drag, the steps are not played and no End line is printed; the click's
  // outcome is the last output.
  if (control.Record().WantDrag == 0) return;
  // Steps run in the order given on one session, so each starts from the values the previous one
  // left.
  for (const auto& [h, v] : steps) {
    const std::int32_t stepCode = control.Drag(h, v);
    std::printf("Drag to %d,%d: ", h, v);
    PrintValues(keyer::ValuesOf(effect));
    PrintOutcome(control, stepCode);
  }
  std::printf("End:    ");
  PrintValues(keyer::ValuesOf(effect));
}

}  // namespace

void AddDragCommand(CLI::App& app, Globals& globals) {
  auto options = std::make_shared<DragOptions>();
  CLI::App* command = app.add_subcommand(
      "drag", "Play a click and drag on the control and print the new parameter values");
  command
      ->add_option("--from", options->from,
                   "Where the pointer goes down, H,V in the host window's coordinates (those "
                   "of --frame-left and --frame-top)")
      ->required();
  command
      ->add_option("--to", options->to,
                   "Where the pointer moves to, H,V in the same coordinates; repeat for more "
                   "steps")
      ->required();
  options->keys.AddTo(*command);
  options->keys.AddFrameTo(*command);
  // The callback shares ownership of the options but only refers to globals, which must outlive
  // parsing.
  command->callback([options, &globals] { Drag(globals, *options); });
}

}  // namespace cli
