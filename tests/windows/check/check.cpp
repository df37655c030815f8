/*
 * Drives one module through a whole life under the simulated host and writes its answers to a
 * results folder as text files and images, throwing CheckFailure when a fixed rule is broken.
 * RunCheck hands over to Run::All, which checks the resource, then takes a single effect through
 * setup, draws, renders, gestures and teardown, and last plays short separate lives with planted
 * failures. The main stages share that effect and its control, so their order is part of the
 * results. Text gathers in three Lines members that are written only after teardown, while images
 * and draw logs are written as they arise.
 */
#include "check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

#include "bandkey/abi/records.h"
#include "expected_resource.h"
#include "hostsim/control.h"
#include "hostsim/effect.h"
#include "hostsim/module.h"
#include "hostsim/resource.h"
#include "keyer/files.h"
#include "keyer/grab.h"
#include "keyer/parameters.h"
#include "keyer/render.h"
#include "pam.h"
#include "samples.h"
#include "windows_file.h"

namespace wincheck {

namespace fs = std::filesystem;
using keyer::KeyValues;

namespace {

// Digits come out lowest first and are put in front: 26 gives 'a', then '1', so "0x1a". The loop
// body runs once even for 0, which gives "0x0". Nothing is padded.
std::string Hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

int Valid(const keyer::RenderResult& result) {
  // A result without a histogram reads as 0, the same as one whose histogram is not valid.
  return result.histogram && result.histogram->valid ? 1 : 0;
}

// What a click grabbed, as the hit runs name it.
std::string HitName(const keyer::Grab& grab) {
  switch (grab.kind) {
    case keyer::GrabKind::Band:
      return "band";
    case keyer::GrabKind::Handle:
      return "handle" + std::to_string(grab.handle);
    default:
      return "?";
  }
}

// The text goes into the lifecycle, render and control results alike, so a change of wording here
// alters all three files.
std::string Describe(const KeyValues& v) {
  return "channel " + std::to_string(v.channel) + " black " + std::to_string(v.blackPoint) +
         " white " + std::to_string(v.whitePoint) + " black-soft " +
         std::to_string(v.blackSoftness) + " white-soft " + std::to_string(v.whiteSoftness) +
         " invert " + std::to_string(v.invert);
}

// The parameter sets rendered: the defaults, ordinary keys on every channel, and the odd ones
// (an empty range, crossed points, softness beyond the ends).
const std::vector<std::pair<std::string, KeyValues>>& ParamSets() {
  // The order counts: OneFailingLife takes the set at index 1, and the draw after each image shows
  // the control as the last set left it. The names become part of the image file names.
  static const std::vector<std::pair<std::string, KeyValues>> sets = {
      {"defaults", {}},
      {"luminance", {keyer::ChannelLuminance, 40, 200, 20, 30, 0}},
      {"red-inverted", {keyer::ChannelRed, 10, 120, 0, 60, 1}},
      {"green-empty", {keyer::ChannelGreen, 128, 128, 0, 0, 0}},
      {"blue-crossed", {keyer::ChannelBlue, 200, 50, 10, 10, 0}},
      {"alpha-soft", {keyer::ChannelAlpha, 0, 255, 255, 255, 1}},
      {"luminance-top", {keyer::ChannelLuminance, 250, 255, 0, 5, 1}},
  };
  return sets;
}

void VerifyResource(const hostsim::Module& module) {
  const std::vector<std::uint8_t>& found = module.Resource();
  const auto& expected = kExpectedResource;
  // The sizes must be compared first, because the mismatch search below is given no end for the
  // expected bytes and would read past them if the found resource were longer.
  if (found.size() != expected.size())
    throw CheckFailure(module.Path() + ": the PIPL resource has " + std::to_string(found.size()) +
                       " bytes where " + std::to_string(expected.size()) + " are expected");
  const auto [at, _] = std::mismatch(found.begin(), found.end(), expected.begin());
  if (at != found.end()) {
    const auto offset = static_cast<std::size_t>(at - found.begin());
    throw CheckFailure(module.Path() + ": the PIPL resource differs at byte " +
                       std::to_string(offset) + ": " + Hex(found[offset]) + " where " +
                       Hex(expected[offset]) + " is expected");
  }
}

// Collects one results file line by line.
class Lines {
 public:
  // Returns the object so that a whole line can be chained and finished with End.
  Lines& operator<<(const std::string& text) {
    text_ += text;
    return *this;
  }
  // Integers of other widths convert to this overload. So would a single char, which would then
  // appear as its number; pass text as strings.
  Lines& operator<<(std::int64_t value) { return *this << std::to_string(value); }
  // Callers put the chain in brackets before calling this, since the dot binds tighter than << and
  // would otherwise apply to the last operand.
  void End() { text_ += '\n'; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class Run {
 public:
  // The module is loaded here, before All runs. The options and the stream are kept as references
  // and must outlive the Run.
  Run(const CheckOptions& options, std::ostream& progress)
      : options_(options), progress_(progress), module_(options.module) {}

  void All() {
    // Comes before any command is sent, so a module with the wrong resource is turned down without
    // being run through its life.
    VerifyResource(module_);
    progress_ << "loaded " << module_.Path() << ", EffectMainExtra found, resource matches\n";
    if (const std::string found = VerifyWindowsFile(module_.Path()); !found.empty())
      progress_ << found << "\n";
    fs::create_directories(options_.results);
    WriteResource();

    hostsim::Effect effect(module_);
    hostsim::ControlHost control(effect);
    Lifecycle(effect);
    // Drawn before any render, to record how the control looks when there is nothing yet to show.
    Draw(control, "before-render");
    Renders(effect, control);
    Gestures(effect, control);
    // Must precede the writes below: it adds the last lines to the lifecycle text, and the trace
    // is complete only after teardown.
    Ending(effect);
    Write("lifecycle.txt", life_);
    Write("renders.txt", renders_);
    Write("control.txt", control_);
    Write("trace.txt", Joined(effect.Trace()));
    Failures();

    // Asked last, so that the results files are already on disk when misuse makes this throw. It
    // covers the main effect only; the failing lives put their problems in their own file.
    const std::vector<std::string> problems = effect.Problems();
    if (!problems.empty())
      throw CheckFailure(module_.Path() + " misused the host:\n" + Joined(problems));
  }

 private:
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }

  void Write(const std::string& name, const Lines& lines) { Write(name, lines.Text()); }
  void Write(const std::string& name, const std::string& text) {
    keyer::WriteWhole((fs::path(options_.results) / name).string(), text);
  }

  void WriteResource() {
    Lines out;
    const hostsim::DecodedResource decoded = hostsim::DecodeResource(module_.Resource());
    (out << "version " << decoded.version << " properties "
         << std::int64_t(decoded.properties.size()))
        .End();
    for (const auto& p : decoded.properties)
      (out << std::int64_t(p.offset) << " " << p.vendor << " " << p.key << " id " << p.id
           << " length " << std::int64_t(p.value.size()) << " " << p.Text())
          .End();
    Write("resource.txt", out);
  }

  // The command has already run when this is entered, as its code is an argument, so the flags and
  // message read here are the ones it left. A failure throws before lifecycle.txt is written,
  // which is why the exception carries the name and code itself.
  void Command(const std::string& name, std::int32_t code, const hostsim::Effect& effect) {
    (life_ << name << " -> " << code << " flags " << Hex(effect.Out().Flags) << " message '"
           << effect.ReturnMessage() << "'")
        .End();
    if (code != 0)
      throw CheckFailure(module_.Path() + ": " + name + " failed with code " +
                         std::to_string(code));
  }

  void Lifecycle(hostsim::Effect& effect) {
    Command("GlobalSetup", effect.GlobalSetup(), effect);
    (life_ << "version " << Hex(effect.Out().Version) << " flags " << Hex(effect.Out().Flags)
           << " flags2 " << Hex(effect.Out().Flags2))
        .End();
    Command("About", effect.About(), effect);
    Command("ParamsSetup", effect.ParamsSetup(), effect);
    (life_ << "parameters " << effect.Out().ParamCount << " control registered "
           << (effect.ControlRegistered() ? "yes" : "no") << " event mask "
           << Hex(effect.Registration().EventMask))
        .End();
    for (const auto& d : effect.Definitions()) {
      const bandkey::ParamRecord& r = d.record;
      // The name is a fixed-size array, and one that fills it has no terminator. The search stops
      // at the array's end and gives the full size as the length in that case.
      const std::size_t nameLength = std::find(r.Name, r.Name + sizeof r.Name, '\0') - r.Name;
      (life_ << "definition type " << r.Type << " '" << std::string(r.Name, nameLength) << "' ui "
             << Hex(std::uint32_t(r.UiFlags)) << " " << r.UiWidth << "x" << r.UiHeight << " flags "
             << Hex(std::uint32_t(r.ParamFlags)) << " choices '" << d.choiceNames << "' label '"
             << d.label << "'")
          .End();
    }
    (life_ << "initial values " << Describe(keyer::ValuesOf(effect))).End();
    // The sequence stays set up through all the draws, renders and gestures until Ending takes it
    // down.
    Command("SequenceSetup", effect.SequenceSetup(), effect);
  }

  // Fills `names` in step with the returned images: names[i] is the file stem of image i, and
  // Renders relies on the two matching.
  std::vector<hostsim::Image> ReadInputs(std::vector<std::string>& names) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(options_.inputs))
      if (entry.path().extension() == ".pam") files.push_back(entry.path());
    // A directory is listed in no fixed order. Sorting keeps the render order, and with it the
    // numbers of the draw files, the same from one run to the next.
    std::sort(files.begin(), files.end());
    // Without this an empty folder would let the check pass with nothing rendered.
    if (files.empty()) throw CheckFailure(options_.inputs + ": no .pam images to render");
    std::vector<hostsim::Image> images;
    for (const auto& file : files) {
      // A gutter after each row, as hosts leave, so row steps are not taken for widths.
      images.push_back(ReadPam(file.string(), 3));
      names.push_back(file.stem().string());
    }
    return images;
  }

  void Renders(hostsim::Effect& effect, hostsim::ControlHost& control) {
    std::vector<std::string> names;
    std::vector<hostsim::Image> inputs = ReadInputs(names);
    constexpr unsigned char kGutterFill = 0xa5;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      hostsim::Image& input = inputs[i];
      // A copy of the whole buffer, gutters included, to be compared after each render. The same
      // input serves every parameter set, so a change to it would also spoil the later ones.
      const std::vector<unsigned char> inputBytes = input.Bytes();
      for (const auto& [setName, values] : ParamSets()) {
        const std::string name = names[i] + "-" + setName;
        // The gutter is 5 here but 3 on the input, so rows of equal width have different steps,
        // and code that used one image's step for the other would give wrong pixels.
        hostsim::Image output(input.Width(), input.Height(), input.Depth(), 5);
        // The fill covers the pixels as well as the gutters, so a pixel the module fails to write
        // shows the same value in each run.
        std::fill(output.Bytes().begin(), output.Bytes().end(), kGutterFill);
        const keyer::RenderResult result = keyer::Render(effect, input, output, values);
        (renders_ << name << ": " << Describe(values) << " -> " << result.code << " flags "
                  << Hex(result.flags) << " valid " << Valid(result))
            .End();
        if (result.code != 0)
          throw CheckFailure(module_.Path() + ": rendering " + name + " failed with code " +
                             std::to_string(result.code));
        renders_ << "  progress";
        for (const auto& p : result.progress) renders_ << " " << p.row << "/" << p.height;
        renders_.End();
        renders_ << "  bins";
        // With no histogram the line holds the word "bins" alone.
        if (result.histogram)
          for (std::int32_t b : result.histogram->bins) renders_ << " " << b;
        renders_.End();
        if (!GuttersIntact(output, kGutterFill))
          throw CheckFailure(module_.Path() + ": rendering " + name +
                             " wrote past the ends of the output's rows");
        if (input.Bytes() != inputBytes)
          throw CheckFailure(module_.Path() + ": rendering " + name + " changed its input");
        WritePam((fs::path(options_.results) / (name + ".pam")).string(), output);
      }
      // The control as it shows the last render of each image.
      Draw(control, names[i]);
    }
  }

  static bool GuttersIntact(const hostsim::Image& image, unsigned char fill) {
    // The bytes of a row that hold pixels. With 10 pixels of 4 bytes, the gutter checked runs from
    // byte 40 up to RowBytes; a row without a gutter passes, as there is nothing to compare.
    const std::size_t row = std::size_t(image.Width() * image.PixelSize());
    for (int y = 0; y < image.Height(); ++y) {
      const auto begin = image.Bytes().begin() + std::ptrdiff_t(y) * image.RowBytes();
      if (!std::all_of(begin + std::ptrdiff_t(row), begin + image.RowBytes(),
                       [fill](unsigned char b) { return b == fill; }))
        return false;
    }
    return true;
  }

  void Draw(hostsim::ControlHost& control, const std::string& name) {
    hostsim::Recorder recorder;
    const std::int32_t code = control.Draw(recorder);
    std::string text = "draw -> " + std::to_string(code) + "\n";
    for (const auto& call : recorder.Calls()) text += call + "\n";
    // Counts draws over the whole run and pads to two digits, 1 to "01", so that the files sort in
    // the order they were drawn. Adding a draw or an input image renumbers the files after it.
    const std::string number = std::to_string(++draws_);
    // Written before the code is looked at, so the calls of a failed draw can still be read.
    Write("draw-" + std::string(number.size() < 2 ? "0" : "") + number + "-" + name + ".txt", text);
    if (code != 0)
      throw CheckFailure(module_.Path() + ": the draw event (" + name + ") failed with code " +
                         std::to_string(code));
  }

  // Logs an event that has already been sent: callers pass Click or Drag as the `code` argument,
  // so the slots, changed parameters and values read here are what that event left.
  void Event(hostsim::Effect& effect, hostsim::ControlHost& control, const char* kind,
             std::int32_t h, std::int32_t v, std::int32_t code) {
    control_ << kind << " " << h << "," << v << " -> " << code << " handled "
             << (control.Handled() ? 1 : 0) << " want-drag " << control.Record().WantDrag
             << " slots";
    for (std::int64_t slot : control.Record().ContinuationSlots) control_ << " " << slot;
    control_ << " changed";
    for (int i : control.ChangedParams()) control_ << " " << i;
    control_ << " flags " << Hex(effect.Out().Flags) << " values "
             << Describe(keyer::ValuesOf(effect));
    control_.End();
  }

  // A click at `from` followed by a drag to each of `moves`; positions are across, then down.
  struct Gesture {
    std::string name;
    KeyValues start;
    std::array<std::int32_t, 2> from;
    std::vector<std::array<std::int32_t, 2>> moves;
  };

  void Gestures(hostsim::Effect& effect, hostsim::ControlHost& control) {
    // The track's handles sit 3 + value across the frame, at rows 78 and 90; the band between.
    const KeyValues keys{keyer::ChannelLuminance, 60, 180, 20, 40, 0};
    // Black at 60 puts its handle at 3 + 60 = 63, and white 180 with softness 40 puts the outer
    // one at 3 + 220 = 223. Some moves go too far on purpose: -40 and 300 lie beyond the ends of
    // the scale, and 150 is left of the white point at 183.
    const std::vector<Gesture> gestures = {
        {"black-point", keys, {63, 78}, {{70, 78}, {10, 80}, {-40, 78}, {300, 78}}},
        {"white-softness", keys, {223, 90}, {{200, 90}, {262, 95}, {150, 70}}},
        {"band", keys, {130, 84}, {{150, 84}, {0, 84}, {255, 84}}},
        {"miss", keys, {130, 20}, {}},
        {"inverted-band", {keyer::ChannelRed, 30, 90, 10, 10, 1}, {60, 84}, {{100, 84}, {20, 84}}},
    };
    for (const auto& g : gestures) {
      (control_ << "gesture " << g.name << ": " << Describe(g.start)).End();
      // Each gesture starts from its own values, so it does not depend on where the one before it
      // ended.
      keyer::SetValues(effect, g.start);
      Event(effect, control, "click", g.from[0], g.from[1], control.Click(g.from[0], g.from[1]));
      for (const auto& [h, v] : g.moves) Event(effect, control, "drag", h, v, control.Drag(h, v));
      Draw(control, "after-" + g.name);
    }
    // Clicks across the three rows of the track find every hit square and the band's ends;
    // written as runs of what each click hit.
    keyer::SetValues(effect, keys);
    for (std::int32_t v : {78, 84, 90}) {
      control_ << "hits at row " << v << ":";
      // "-" stands for no hit. Such stretches are followed like the others but not written.
      std::string run = "-";
      std::int32_t runStart = 0;
      // Works on the current `run` and `runStart` by reference, so it has to be called before
      // either is changed. If the band is hit from 70 to 176, the change seen at 177 writes
      // "70..176 band".
      const auto endRun = [&](std::int32_t end) {
        if (run != "-") control_ << " " << runStart << ".." << end << " " << run;
      };
      for (std::int32_t h = -4; h < control.Width() + 4; ++h) {
        control.Click(h, v);
        // The record is asked for a grab only when the click was handled; an unhandled click is a
        // miss whatever the slots hold.
        const std::string hit = control.Handled() ? HitName(keyer::GrabOf(control.Record())) : "-";
        if (hit == run) continue;
        endRun(h - 1);
        run = hit;
        runStart = h;
      }
      // The loop's last position is the width plus 3, and a run still open there has no later
      // change to end it.
      endRun(control.Width() + 3);
      control_.End();
    }
  }

  void Ending(hostsim::Effect& effect) {
    Command("SequenceResetup", effect.SequenceResetup(), effect);
    Command("SequenceFlatten", effect.SequenceFlatten(), effect);
    Command("SequenceSetdown", effect.SequenceSetdown(), effect);
    Command("GlobalSetdown", effect.GlobalSetdown(), effect);
    // Asked only after the global setdown, since until then the module may rightly hold host
    // memory.
    const std::vector<std::string> leaks = effect.Leaks();
    if (!leaks.empty()) throw CheckFailure(module_.Path() + " kept host memory:\n" + Joined(leaks));
    life_ << "ended clean";
    life_.End();
  }

  // A host call that fails, or a drawing service that answers otherwise, for one whole life.
  struct FailureCase {
    std::string call;  // as the fault plan names it, or what the settings change
    int nth;
    std::int32_t code;
    // When set, this alters the drawing services instead of planting a failing call, and `nth` and
    // `code` are not used.
    void (*settings)(hostsim::DrawingSettings&) = nullptr;
  };

  // The failure paths, where codes and thrown exceptions cross the module's own code: every
  // code, message and drawing call is compared like the rest.
  void Failures() {
    // The number picks which call of that name fails, so NewHandle 1 and NewHandle 2 are two
    // separate lives that break at different points.
    const std::vector<FailureCase> cases = {
        {"OpenStringTable", 1, 77},
        {"NewHandle", 1, 0},
        {"NewHandle", 2, 0},
        {"AddParameter", 3, 33},
        {"RegisterControl", 1, -9},
        {"ReportProgress", 2, -30},
        {"CustomUI.GetDrawingReference", 1, 12},
        {"Theme.GetForegroundColour", 1, 13},
        {"AcquireSuite:PENRIG Path Suite", 1, 14},
        {"Supplier.NewPen", 1, 5},
        {"Supplier.NewPath", 2, 6},
        {"Path.LineTo", 40, 15},
        {"Surface.StrokePath", 1, 7},
        {"Surface.FillPathWithShader", 1, 8},
        {"Supplier.ReleaseRef", 1, 9},
        {"Surface.RestoreState", 1, 10},
        {"Theme.DrawThemedPath", 2, 11},
        {"no shaders", 0, 0, [](hostsim::DrawingSettings& s) { s.shadersAvailable = false; }},
        {"no shader made", 0, 0, [](hostsim::DrawingSettings& s) { s.shaderComesBack = false; }},
        {"no shader made, translator gives 0", 0, 0,
         [](hostsim::DrawingSettings& s) {
           s.shaderComesBack = false;
           s.translatorResult = 0;
         }},
    };
    // Tall enough for three progress reports.
    std::vector<Sample> samples = MakeSamples();
    const auto noise = std::find_if(samples.begin(), samples.end(),
                                    [](const Sample& sample) { return sample.name == "noise8"; });
    // A logic_error and not a CheckFailure, because the fault would lie in the check's own samples
    // and not in the module.
    if (noise == samples.end()) throw std::logic_error("the noise8 sample is missing");
    hostsim::Image& input = noise->image;
    Lines out;
    for (const FailureCase& c : cases) {
      // A new effect and control for each case, so no planted fault or changed setting carries
      // over into the next. The loaded module is the same throughout.
      hostsim::Effect effect(module_);
      hostsim::ControlHost control(effect);
      if (c.settings != nullptr) {
        (out << "case " << c.call).End();
        c.settings(control.Drawing().Settings());
      } else {
        (out << "case " << c.call << " #" << c.nth << " fails with " << c.code).End();
        // Planted before the first command, since some of these calls can already be made during
        // setup.
        effect.FaultPlan().FailAt(c.call, c.nth, c.code);
      }
      OneFailingLife(effect, control, input, out);
    }
    Write("failures.txt", out);
  }

  // Unlike the main run, nothing here throws on a failing code: each code is written down and the
  // life goes on as far as it can.
  void OneFailingLife(hostsim::Effect& effect, hostsim::ControlHost& control, hostsim::Image& input,
                      Lines& out) {
    const auto step = [&](const char* name, std::int32_t code) {
      (out << "  " << name << " -> " << code << " flags " << Hex(effect.Out().Flags) << " message '"
           << effect.ReturnMessage() << "'")
          .End();
      return code == 0;
    };
    // The first setup step that fails stops the chain, so the later steps are neither run nor
    // logged, and the render and draw are skipped.
    if (step("GlobalSetup", effect.GlobalSetup()) && step("ParamsSetup", effect.ParamsSetup()) &&
        step("SequenceSetup", effect.SequenceSetup())) {
      hostsim::Image output(input.Width(), input.Height(), input.Depth());
      const keyer::RenderResult result =
          keyer::Render(effect, input, output, ParamSets()[1].second);
      // The answer is ignored on purpose: the control is drawn even after a failed render, which
      // shows what it makes of the state left behind.
      step("Render", result.code);
      (out << "    valid " << Valid(result) << " counted " << keyer::BinTotal(result)).End();
      hostsim::Recorder recorder;
      step("Draw", control.Draw(recorder));
      for (const auto& call : recorder.Calls()) (out << "    " << call).End();
    }
    // Runs however far the setup came, so teardown after a partial start is tested too. Problems
    // are read afterwards to include any that closing causes.
    effect.Close();
    for (const auto& p : effect.Problems()) (out << "  problem: " << p).End();
  }

  const CheckOptions& options_;
  std::ostream& progress_;
  hostsim::Module module_;
  // Held in memory until the main effect has ended, so a CheckFailure before that leaves these
  // three files unwritten.
  Lines life_;
  Lines renders_;
  Lines control_;
  int draws_ = 0;
};

}  // namespace

void RunCheck(const CheckOptions& options, std::ostream& progress) {
  Run(options, progress).All();
}

// A sample's name becomes its file name, and Renders later takes the stem for the names of its
// results. Extra samples are written after the built-in ones.
void WriteInputs(const std::string& folder, const std::vector<Sample>& extra) {
  fs::create_directories(folder);
  std::vector<Sample> samples = MakeSamples();
  for (const Sample& s : extra) samples.push_back(s);
  for (const Sample& s : samples)
    WritePam((fs::path(folder) / (s.name + ".pam")).string(), s.image);
}

}  // namespace wincheck
