// bandkey drag: a click and drag gesture on the control, played through the module's Event
// command as the host sends it; prints what each event changed and the values at the end. The
// pointer goes where it is told, or onto a handle or the band by name, found where the control
// draws it.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments/arguments.h"
#include "arguments/control_session.h"
#include "arguments/usage.h"
#include "commands/commands.h"
#include "keyer/grab.h"
#include "keyer/handles.h"
#include "keyer/parameters.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

// Moves are 16-bit positions to the module.
constexpr int kMoveLimit = 32000;

constexpr const char* kDragExits = R"(Exit status:
  0 the click grabbed a handle or the band and the drag was played; 1 the click grabbed nothing,
  so nothing moved (the values are printed as they were), or the module failed; 2 a mistake in
  the command line, such as a point that is not H,V.)";

// The gesture comes in one of two ways: from with to, or grab with by. Drag tells them apart by
// whether grab is empty.
struct DragOptions {
  KeyOptions keys;
  std::string from;
  std::vector<std::string> to;
  std::string grab;
  std::optional<int> by;
};

// H,V: two whole numbers within the positions the module takes.
std::optional<std::pair<int, int>> ReadPoint(const std::string& text) {
  // Split at the first comma, so 10,20,30 fails: its second part, 20,30, is not wholly a number.
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // from_chars takes no leading space or plus sign, and the read must reach the end of the part,
  // so "12x", "+5" and an empty part are refused. A number too large for an int comes back as an
  // error, before the limits are tested.
  const auto whole = [](const std::string& part) -> std::optional<int> {
    const char* end = part.data() + part.size();
    int value = 0;
    const auto [at, error] = std::from_chars(part.data(), end, value);
    if (error != std::errc{} || at != end || value < -kMoveLimit || value > kMoveLimit)
      return std::nullopt;
    return value;
  };
  const std::optional<int> h = whole(text.substr(0, comma)), v = whole(text.substr(comma + 1));
  if (!h || !v) return std::nullopt;
  return std::pair{*h, *v};
}

// CLI11 takes an empty string as a pass and other text as the message of the mistake. Because the
// check runs at parsing, GivenGesture can call ReadPoint again and expect a value.
CLI::Validator PointCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return ReadPoint(text)
                   ? ""
                   : text + " is not a point: give H,V, two whole numbers from " +
                         std::to_string(-kMoveLimit) + " to " + std::to_string(kMoveLimit);
      },
      "H,V");
}

void PrintValues(const keyer::KeyValues& v) {
  std::printf("black point %d, white point %d, black softness %d, white softness %d\n",
              v.blackPoint, v.whitePoint, v.blackSoftness, v.whiteSoftness);
}

// A non-zero event code is printed and nothing more: it does not end the gesture or change the
// exit status.
void PrintOutcome(hostsim::ControlHost& control, std::int32_t code) {
  std::string changed;
  for (int index : control.ChangedParams())
    changed += (changed.empty() ? "" : ", ") + std::string(keyer::ParamName(index));
  std::printf("    handled %s; changed: %s", control.Handled() ? "yes" : "no",
              changed.empty() ? "nothing" : changed.c_str());
  if (code != 0) std::printf("; event code %d", code);
  std::printf("\n");
}

std::string GrabNames() {
  std::string names;
  for (std::string_view name : keyer::kGrabNames)
    names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

// The pointer's way: where it goes down, then each step of the drag.
struct Gesture {
  std::pair<int, int> from;
  std::vector<std::pair<int, int>> steps;
  std::string aim;  // what a click by name aims at
};

// --to may be repeated, and the order given is the order of the steps. The aim stays empty, which
// keeps it out of the line printed for the click.
Gesture GivenGesture(const DragOptions& options) {
  Gesture gesture;
  // The options' checks have let only points through.
  gesture.from = ReadPoint(options.from).value_or(std::pair{0, 0});
  for (const auto& to : options.to)
    gesture.steps.push_back(ReadPoint(to).value_or(std::pair{0, 0}));
  return gesture;
}

// Onto what --grab names, where the control draws it now, and --by across.
Gesture NamedGesture(const DragOptions& options, hostsim::ControlHost& control) {
  // The option's check has let only the names through.
  const keyer::Grab grab = keyer::GrabByName(options.grab).value_or(keyer::Grab{});
  // The centres are read off the control itself, so the session must exist before this runs;
  // GivenGesture needs the options alone.
  const auto centres = keyer::HandleCentres(control);
  if (!centres)
    throw CommandError{"the control drew no handles, so " + keyer::GrabName(grab) +
                       " cannot be found"};
  const keyer::Point at = keyer::GrabPoint(*centres, grab);
  // One step at the same height: a grab point of 120,40 with --by -15 gives a press at 120,40 and
  // a move to 105,40.
  Gesture gesture{{at.h, at.v}, {{at.h + options.by.value_or(0), at.v}}, {}};
  gesture.aim = grab.kind == keyer::GrabKind::Band ? "the band's middle"
                                                   : keyer::GrabName(grab) + "'s centre";
  return gesture;
}

// Prints the values, clicks, reads from the control's record what was grabbed, then sends the
// moves one by one and reports after each. The values are read back from the effect every time, so
// the output shows what the module stored, not what the pointer asked for.
void Drag(const Globals& globals, const DragOptions& options) {
  // The options' rules tie each pair together and keep the two pairs apart, but they let a command
  // line with neither through. That case is caught here, before a session is made.
  if (options.grab.empty() && options.from.empty())
    UsageMistake("say where the pointer goes: --from and --to, or --grab and --by");
  std::optional<Gesture> given;
  if (options.grab.empty()) given = GivenGesture(options);

  ControlSession session(globals, options.keys);
  hostsim::ControlHost& control = session.Control();
  hostsim::Effect& effect = session.Effect();
  const Gesture gesture = given ? *given : NamedGesture(options, control);
  const auto [h0, v0] = gesture.from;
  std::printf("Start:  ");
  PrintValues(keyer::ValuesOf(effect));

  const std::int32_t code = control.Click(h0, v0);
  // Has to follow the click, since the record it reads is the one the click left.
  const keyer::Grab grab = keyer::GrabOf(control.Record());
  std::printf("Click at %d,%d", h0, v0);
  if (!gesture.aim.empty()) std::printf(" (%s)", gesture.aim.c_str());
  if (grab.kind == keyer::GrabKind::Nothing)
    std::printf(": misses the handles and the band\n");
  else
    std::printf(": grabs %s\n", keyer::GrabName(grab).c_str());
  PrintOutcome(control, code);

  // WantDrag at 0 means the module asked for no drag, so no move is sent. The end values are
  // printed before the throw, and the error's default exit code is the 1 that the help text gives
  // for this case.
  if (control.Record().WantDrag == 0) {
    std::printf("End:    ");
    PrintValues(keyer::ValuesOf(effect));
    // A drag that moved nothing is no drag done: a script must not take the values as dragged.
    throw CommandError{"the click at " + std::to_string(h0) + "," + std::to_string(v0) +
                       " grabbed nothing; nothing moved"};
  }
  // Each move starts from the state the one before left, so a path of several points can end
  // elsewhere than a single move to its last point.
  for (const auto& [h, v] : gesture.steps) {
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
  command->footer(kDragExits);
  // The option pointers are kept so that the rules further down can tie the options to one
  // another.
  auto* from = command
                   ->add_option("--from", options->from,
                                "Where the pointer goes down, H,V in the host window's "
                                "coordinates (those of --frame-left and --frame-top)")
                   ->check(PointCheck());
  auto* to = command
                 ->add_option("--to", options->to,
                              "Where the pointer moves to, H,V in the same coordinates; repeat "
                              "for more steps")
                 ->check(PointCheck());
  // needs works in one direction, so it takes both calls to refuse --from alone and --to alone.
  from->needs(to);
  to->needs(from);
  auto* grab = command
                   ->add_option("--grab", options->grab,
                                "Instead of --from: put the pointer down on a handle's centre "
                                "or the band's middle, where the control draws it: " +
                                    GrabNames())
                   ->check(CLI::Validator(
                       [](std::string& text) -> std::string {
                         // NamedGesture looks the name up with the same function, so what passes
                         // here is found there.
                         return keyer::GrabByName(text)
                                    ? ""
                                    : text + " is not a handle or the band: name " + GrabNames();
                       },
                       "NAME"))
                   ->excludes(from)
                   ->excludes(to);
  auto* by = command
                 ->add_option("--by", options->by,
                              "Instead of --to: move the grabbed handle or band this far "
                              "across, in the same coordinates (negative: to the left)")
                 ->check(WholeNumber(-kMoveLimit, kMoveLimit))
                 ->excludes(from)
                 ->excludes(to);
  // Both directions again. With the excludes above, a mix such as --from with --by is refused at
  // parsing.
  grab->needs(by);
  by->needs(grab);
  AddKeyOptions(*command, options->keys);
  AddFrameOptions(*command, options->keys);
  // The callback's copy of the shared pointer keeps the options alive after this function returns;
  // CLI11 writes into them while parsing, and the callback reads them afterwards.
  command->callback([options, &globals] { Drag(globals, *options); });
}

}  // namespace cli
