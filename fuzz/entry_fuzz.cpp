// The module's entry point under libFuzzer. Each input is a session of one host instance: its
// bytes decode, from the front, into commands (the lifecycle in any order, renders of any worlds,
// control events of any kind and shape, parameter values, fault plans, drawing-service settings,
// translations). A byte that runs out reads as 0, so every input is a valid session.
//
// Afterwards the host's accounting must balance: no handle, string table, suite, pen, path,
// shader or saved state kept or given back twice (what the host's own failed release or restore
// kept is not the module's), and no field written past its end. After every command the return
// message must end inside its field, and every parameter value the module wrote or reported
// changed must lie in the range of the parameter's definition as the host received it; after a
// render its input and the output's gutters must be as the host gave them. AddressSanitizer and
// UndefinedBehaviorSanitizer watch the rest.
//
// What this host does not generate, because a host that did would break its own promises:
// a null record or event, a render or event before the parameters were set up (the module reads
// the parameter array without knowing its length), a global set-up while the global record is
// still alive (it would forget the module's record), and a world whose rows do not fit the
// memory behind it. Both worlds of a render are laid out for the output's depth, the only depth
// the pass reads at.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bandkey/abi/records.h"
#include "hostsim/control.h"
#include "hostsim/drawing.h"
#include "hostsim/effect.h"
#include "hostsim/faults.h"
#include "hostsim/module.h"

namespace {

using namespace bandkey;

const hostsim::Module* gModule = nullptr;

// The input, read from the front; past its end every read gives 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() {
    const std::uint64_t low = U32();
    return static_cast<std::int64_t>(low | static_cast<std::uint64_t>(U32()) << 32);
  }
  float Float() {
    const std::uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::string Text(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && !Done(); ++i) text.push_back(static_cast<char>(Byte()));
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const std::string& what, const std::vector<std::string>& lines = {}) {
  std::fprintf(stderr, "bandkey_fuzz: %s\n", what.c_str());
  for (const auto& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}

// The pixel memory of one world, exactly as large as its rows need.
struct WorldMemory {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  PixelWorld world{};
  std::size_t rowBytes = 0;    // |RowBytes|
  std::size_t pixelBytes = 0;  // of one row's pixels
  int rows = 0;
};

constexpr std::size_t kMaxPixels = 1 << 16;
constexpr std::size_t kMaxBytes = 4 << 20;

WorldMemory MakeWorld(Reader& in, std::uint32_t flags, std::size_t pixelSize) {
  WorldMemory m;
  int width = static_cast<int>(in.U16()) - 4;
  int height = static_cast<int>(in.U16()) - 4;
  // A few pixels of gutter, or rows far apart.
  const std::uint8_t gutterByte = in.Byte();
  const std::size_t gutter = gutterByte < 0x80 ? gutterByte % 8u : (gutterByte & 0x7fu) * 64u;
  // Rows need not be whole pixels apart, but 16-bit channels stay on even addresses.
  const std::size_t channelSize = pixelSize / 4;
  const std::size_t extra = in.Byte() % 8 / channelSize * channelSize;
  const std::uint8_t options = in.Byte();
  if ((options & 4) != 0) width += std::numeric_limits<int>::min() + 4;
  if ((options & 8) != 0) height += std::numeric_limits<int>::min() + 4;
  const std::size_t columns = static_cast<std::size_t>(width > 0 ? width : 0);
  m.pixelBytes = columns * pixelSize;
  m.rowBytes = (columns + gutter) * pixelSize + extra;
  // Declared rows beyond what the memory cap allows are not declared at all.
  std::size_t rows = static_cast<std::size_t>(height > 0 ? height : 0);
  if (columns > 0) rows = std::min(rows, kMaxPixels / columns);
  if (m.rowBytes > 0) rows = std::min(rows, kMaxBytes / m.rowBytes);
  if (height > 0) height = static_cast<int>(rows);
  m.rows = static_cast<int>(rows);
  m.size = m.rowBytes * rows;
  m.bytes.reset(new unsigned char[m.size]);
  const bool bottomUp = (options & 1) != 0;
  const bool noData = (options & 2) != 0;
  m.world.WorldFlags = flags;
  m.world.Width = width;
  m.world.Height = height;
  m.world.RowBytes = static_cast<std::int32_t>(m.rowBytes) * (bottomUp ? -1 : 1);
  unsigned char* first = m.bytes.get();
  if (bottomUp && m.rows > 0) first += m.rowBytes * static_cast<std::size_t>(m.rows - 1);
  m.world.Data = noData ? nullptr : first;
  return m;
}

void Fill(WorldMemory& m, std::uint32_t seed) {
  std::uint32_t state = seed | 1;
  for (std::size_t i = 0; i < m.size; ++i) {
    state = state * 1664525u + 1013904223u;
    m.bytes[i] = static_cast<unsigned char>(state >> 24);
  }
}

class Session {
 public:
  Session() : effect_(*gModule), control_(effect_), calls_(hostsim::AllFailingCalls()) {}

  void Run(Reader& in) {
    for (int step = 0; step < kMaxSteps && !in.Done(); ++step) {
      TakeValues();
      Step(in);
      // The host reads the message as a string; it must end inside its field.
      if (std::memchr(effect_.Out().ReturnMessage, '\0', ReturnMessageSize) == nullptr)
        Fail("the return message is not terminated");
      CheckWrittenValues();
    }
    effect_.FaultPlan().Clear();
    effect_.SetBasicSuitesAvailable(true);
    effect_.Close();
    std::vector<std::string> wrong = effect_.Problems();
    for (const auto& leak : effect_.Leaks()) wrong.push_back(leak);
    if (wrong.empty()) return;
    // The host's calls that led there, for whoever reads the report.
    wrong.push_back("the trace's last calls:");
    const auto& trace = effect_.Trace();
    for (std::size_t i = trace.size() > 60 ? trace.size() - 60 : 0; i < trace.size(); ++i)
      wrong.push_back("  " + trace[i]);
    Fail("the module misused the host or kept what it took", wrong);
  }

 private:
  static constexpr int kMaxSteps = 64;

  bool HasParameters() const { return effect_.ParamCount() == 8; }

  void Step(Reader& in) {
    switch (in.Byte() % 26) {
      case 0:
        if (effect_.GlobalHandle() == nullptr) effect_.GlobalSetup();
        break;
      case 1:
        effect_.GlobalSetdown();
        break;
      case 2:
        effect_.About();
        break;
      case 3:
        effect_.ParamsSetup();
        break;
      case 4:
        effect_.SequenceSetup();
        break;
      case 5:
        effect_.SequenceResetup();
        break;
      case 6:
        effect_.SequenceFlatten();
        break;
      case 7:
        effect_.SequenceSetdown();
        break;
      case 8: {
        const std::int32_t command = in.I32();
        if (!IsKnownCommand(command)) effect_.Call(command);
        break;
      }
      case 9:
        SetParameter(in);
        break;
      case 10:
        Render(in);
        break;
      case 11: {
        const std::int32_t h = in.I32(), v = in.I32();
        if (HasParameters()) control_.Click(h, v);
        break;
      }
      case 12: {
        const std::int32_t h = in.I32(), v = in.I32();
        if (HasParameters()) control_.Drag(h, v);
        break;
      }
      case 13:
        if (HasParameters()) control_.DrawExcusingTheHost(drawing_);
        break;
      case 14: {
        // A draw goes through the drawing service's event, as the host serves every draw.
        const std::int32_t kind = in.I32();
        if (!HasParameters()) break;
        if (kind == EventDraw)
          control_.DrawExcusingTheHost(drawing_);
        else
          control_.Send(kind);
        break;
      }
      case 15: {
        const std::int32_t left = in.I32(), top = in.I32();
        control_.SetFrame(left, top);
        break;
      }
      case 16: {
        const std::uint8_t slot = in.Byte() % 4;
        control_.Record().ContinuationSlots[slot] = in.I64();
        break;
      }
      case 17:
        SetContext(in);
        break;
      case 18:
        PlanFault(in);
        break;
      case 19:
        effect_.FaultPlan().Clear();
        break;
      case 20: {
        hostsim::DrawingSettings& s = control_.Drawing().Settings();
        const std::uint8_t bits = in.Byte();
        s.shadersAvailable = (bits & 1) != 0;
        s.shaderComesBack = (bits & 2) != 0;
        s.translatorResult = in.I32();
        break;
      }
      case 21:
        SetColour(in);
        break;
      case 22:
        control_.Drawing().SetSupplierFlag(in.Byte());
        break;
      case 23:
        Translate(in);
        break;
      case 24:
        effect_.SetBasicSuitesAvailable((in.Byte() & 1) == 0);
        break;
      case 25: {
        const std::int32_t row = in.I32(), code = in.I32();
        effect_.StopAtRow(row, code);
        break;
      }
    }
  }

  // A parameter's value as its definition's type holds it; 0 for a type without one.
  static std::int32_t ValueOf(const ParamRecord& p, std::int32_t type) {
    switch (type) {
      case ParamTypeSlider:
        return p.u.slider.Value;
      case ParamTypePopup:
        return p.u.popup.Value;
      case ParamTypeCheckbox:
        return p.u.checkbox.Value;
      default:
        return 0;
    }
  }

  // Notes the values of the parameters the module defined, as the host has them now; the host
  // has taken the changes the module reported before, so that a change flag seen later is new.
  void TakeValues() {
    values_.clear();
    const auto& definitions = effect_.Definitions();
    for (int i = 1; i < effect_.ParamCount(); ++i) {
      ParamRecord& p = effect_.Param(i);
      p.ChangeFlags = 0;
      values_.push_back(ValueOf(p, definitions[static_cast<std::size_t>(i - 1)].record.Type));
    }
  }

  // Every value that is new since the host took them, or reported changed, lies where the
  // parameter's definition allows: a slider between its valid minimum and maximum, a popup on one
  // of its entries, a checkbox off or on.
  void CheckWrittenValues() {
    const auto& definitions = effect_.Definitions();
    for (int i = 1; i < effect_.ParamCount(); ++i) {
      const ParamRecord& definition = definitions[static_cast<std::size_t>(i - 1)].record;
      const ParamRecord& p = effect_.Param(i);
      const std::int32_t value = ValueOf(p, definition.Type);
      const std::size_t at = static_cast<std::size_t>(i - 1);
      const bool written = at >= values_.size() || values_[at] != value || p.ChangeFlags != 0;
      if (!written) continue;
      std::int32_t min = 0, max = 0;
      switch (definition.Type) {
        case ParamTypeSlider:
          min = definition.u.slider.ValidMin;
          max = definition.u.slider.ValidMax;
          break;
        case ParamTypePopup:
          min = 1;
          max = definition.u.popup.ChoiceCount;
          break;
        case ParamTypeCheckbox:
          max = 1;
          break;
        default:
          continue;
      }
      if (value < min || value > max)
        Fail("the module wrote " + std::to_string(value) + " into parameter " + std::to_string(i) +
             " (" + hostsim::ParamTypeName(definition.Type) + "), whose range is " +
             std::to_string(min) + " to " + std::to_string(max));
    }
  }

  static bool IsKnownCommand(std::int32_t command) {
    for (u32 known : {HostCommand::About, HostCommand::GlobalSetup, HostCommand::GlobalSetdown,
                      HostCommand::ParamsSetup, HostCommand::SequenceSetup,
                      HostCommand::SequenceResetup, HostCommand::SequenceFlatten,
                      HostCommand::SequenceSetdown, HostCommand::Render, HostCommand::Event})
      if (static_cast<u32>(command) == known) return true;
    return false;
  }

  void SetParameter(Reader& in) {
    const int index = 1 + in.Byte() % 7;
    const std::int32_t value = in.I32();
    if (index >= effect_.ParamCount()) return;
    ParamRecord& p = effect_.Param(index);
    switch (p.Type) {
      case ParamTypeSlider:
        p.u.slider.Value = value;
        break;
      case ParamTypePopup:
        p.u.popup.Value = value;
        break;
      case ParamTypeCheckbox:
        p.u.checkbox.Value = value;
        break;
      default:
        break;
    }
    // The host's own values, not the module's: anything goes.
    TakeValues();
  }

  void SetContext(Reader& in) {
    control_.Record().ElementIndex = in.I32();
    control_.Context().WindowKind = in.I32();
    switch (in.Byte() % 3) {
      case 0:
        control_.SetContextHandle(control_.ContextHandle());
        break;
      case 1:
        control_.SetContextHandle(nullptr);
        break;
      case 2:
        control_.SetContextHandle(&nullContext_);
        break;
    }
  }

  void PlanFault(Reader& in) {
    const std::string& call = calls_[in.Byte() % calls_.size()];
    const int nth = 1 + in.Byte() % 24;
    // A failure reports a code; a "failure" with 0 would be a success that did nothing.
    std::int32_t code = in.I32();
    if (code == 0) code = 1;
    const bool andLater = (in.Byte() & 1) != 0;
    effect_.FaultPlan().FailAt(call, nth, code, andLater);
  }

  void SetColour(Reader& in) {
    hostsim::DrawingSettings& s = control_.Drawing().Settings();
    const std::uint8_t which = in.Byte() % 3;
    corvui::penrig::ColorRGBA c{in.Float(), in.Float(), in.Float(), in.Float()};
    if (which == 0) s.foreground = c;
    if (which == 1) s.secondColour = c;
    if (which == 2) {
      std::uint32_t bits;
      std::memcpy(&bits, &c.red, sizeof bits);
      s.applicationColour = {static_cast<std::uint16_t>(bits),
                             static_cast<std::uint16_t>(bits >> 8),
                             static_cast<std::uint16_t>(bits >> 16)};
    }
  }

  void Translate(Reader& in) {
    const std::uint8_t key = in.Byte();
    const std::size_t length = in.Byte() + (in.Byte() & 1u) * 256u;
    std::string text = in.Text(length);
    const std::vector<std::string> keys = effect_.Strings().Keys();
    if (keys.empty()) return;
    translations_[keys[key % keys.size()]] = std::move(text);
    effect_.Strings().SetTranslations(translations_);
  }

  void Render(Reader& in) {
    const std::uint32_t outputFlags = in.U32();
    const std::uint32_t inputFlags = in.U32();
    const std::size_t pixelSize = (outputFlags & WorldFlagDeep) != 0 ? 8 : 4;
    WorldMemory output = MakeWorld(in, outputFlags, pixelSize);
    const bool inPlace = (in.Byte() & 1) != 0;
    WorldMemory input;
    if (!inPlace) input = MakeWorld(in, inputFlags, pixelSize);
    const std::uint32_t seed = in.U32();
    if (!HasParameters()) return;

    Fill(output, seed);
    if (!inPlace) Fill(input, seed ^ 0x9e3779b9u);
    const std::vector<unsigned char> before(output.bytes.get(), output.bytes.get() + output.size);
    const std::vector<unsigned char> inputBefore(input.bytes.get(), input.bytes.get() + input.size);
    PixelWorld inputWorld = inPlace ? output.world : input.world;
    inputWorld.WorldFlags = inputFlags;
    effect_.Param(hostsim::kInputLayer).u.World = inputWorld;
    effect_.Call(HostCommand::Render, nullptr, &output.world);
    if (!std::equal(inputBefore.begin(), inputBefore.end(), input.bytes.get()))
      Fail("a render wrote into its input");

    // Gutters keep what the host put there, where rows are whole pixels apart and so the
    // module's rows are the host's.
    if (output.rowBytes % pixelSize != 0 || output.world.Data == nullptr) return;
    for (int row = 0; row < output.rows; ++row)
      for (std::size_t at = output.pixelBytes; at < output.rowBytes; ++at) {
        const std::size_t i = static_cast<std::size_t>(row) * output.rowBytes + at;
        if (output.bytes[i] != before[i]) Fail("a render wrote into the output's gutter");
      }
  }

  hostsim::Effect effect_;
  hostsim::ControlHost control_;
  // The drawing goes nowhere: a session checks the accounting, not the calls.
  hostsim::DrawingBackEnd drawing_;
  std::vector<std::int32_t> values_;  // by parameter index - 1
  EventContext* nullContext_ = nullptr;
  std::vector<std::string> calls_;
  hostsim::StringService::Translations translations_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const hostsim::Module module(BANDKEY_MODULE_PATH);
  gModule = &module;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  Session session;
  session.Run(in);
  return 0;
}
