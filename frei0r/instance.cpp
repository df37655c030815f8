#include "instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "files/key_input.h"
#include "files/keying.h"
#include "loaded_module.h"
#include "parameters.h"
#include "say.h"
#include "system/cores.h"
#include "system/cpu_share.h"

namespace bandkey_frei0r {

namespace {

// The CPUs of the process, shared by the instances keying at once (MLT keys on several threads).
engine::CpuShare& Cpus() {
  static engine::CpuShare share(static_cast<int>(engine::UsableCpus()));
  return share;
}

int Side(unsigned side, const char* which) {
  if (side == 0 || side > kLargestSide)
    throw std::invalid_argument(std::string("a frame ") + which + " of " + std::to_string(side) +
                                " pixels (it may be 1 to " + std::to_string(kLargestSide) + ")");
  return static_cast<int>(side);
}

}  // namespace

Instance::Instance(unsigned width, unsigned height)
    : width_(Side(width, "width")), height_(Side(height, "height")), module_(Module()) {
  // A band and its two images in the host's layout stay in a core's cache (16 rows of 4K:
  // 240 KiB each), yet are many rows to one call of the module.
  constexpr long long kBandBytes = 256 * 1024;
  const long long bandRows = std::max(1LL, kBandBytes / (4LL * width_));
  bands_ = static_cast<int>(std::max(1LL, (height_ + bandRows - 1) / bandRows));
  workers_.resize(static_cast<std::size_t>(
      std::min<long long>(bands_, static_cast<long long>(engine::UsableCpus()))));
  for (Worker& worker : workers_) {
    worker.effect = std::make_unique<hostsim::Effect>(*module_);
    worker.effect->Open();
    for (std::size_t i = 0; i < 2; ++i) {
      const int rows = BandRows(0) + static_cast<int>(i);
      worker.input[i] = hostsim::Image(width_, rows, 8);
      worker.output[i] = hostsim::Image(width_, rows, 8);
    }
  }
}

int Instance::FirstRow(int band) const {
  return static_cast<int>(static_cast<long long>(height_) * band / bands_);
}

int Instance::BandRows(int band) const {
  return FirstRow(band + 1) - FirstRow(band);
}

Instance::~Instance() {
  try {
    for (Worker& worker : workers_) {
      worker.effect->Close();
      for (const std::string& problem : worker.effect->Problems())
        Say("the module misbehaved: " + problem);
      for (const std::string& leak : worker.effect->Leaks()) Say("the module misbehaved: " + leak);
    }
    if (failedFrames_ > 1)
      Say(std::to_string(failedFrames_) + " frames could not be keyed and went out as they came");
  } catch (...) {
    Say("the module could not be closed");
  }
}

void Instance::Set(int index, const void* value) {
  const ParamInfo* info = InfoOf(index);
  if (info == nullptr || value == nullptr) return;
  const int param = KeyParamOf(index);
  const Reading reading =
      info->type == ParamType::kString
          ? ReadChannel(*static_cast<const char* const*>(value))
          : ReadNumber(keyer::SettingOf(param), *static_cast<const double*>(value));
  keyer::ValueOf(values_, param) = reading.value;
  Warn(index, reading.warning.value_or(""));
}

void Instance::Get(int index, void* value) const {
  const ParamInfo* info = InfoOf(index);
  if (info == nullptr || value == nullptr) return;
  const int param = KeyParamOf(index);
  if (info->type == ParamType::kString)
    // frei0r's string is a char*; the host only reads it, until the next call.
    *static_cast<char**>(value) = const_cast<char*>(ChannelNameOf(values_.channel));
  else
    *static_cast<double*>(value) =
        NumberOf(keyer::SettingOf(param), keyer::ValueOf(values_, param));
}

void Instance::Warn(int index, const std::string& warning) {
  std::string& last = warned_[static_cast<std::size_t>(index)];
  if (warning == last) return;
  last = warning;
  if (!warning.empty()) Say("warning: " + warning);
}

void Instance::Update(double time, const std::uint32_t* in, std::uint32_t* out) noexcept {
  // A filter is always given both; with either missing there is nothing to key, or nowhere to.
  if (in == nullptr || out == nullptr) return;
  try {
    Key(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out));
    return;
  } catch (const std::exception& e) {
    Failed(time, e.what());
  } catch (...) {
    Failed(time, "unknown failure");
  }
  // Keyed in place, the bands keyed before the failure stay so.
  if (out != in)
    std::memcpy(out, in, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
}

void Instance::Key(const unsigned char* source, unsigned char* result) {
  const engine::CpuShare::Call call(Cpus());
  const engine::CpuShare::Threads threads(Cpus());
  pool_.Run(bands_, std::min(threads.Count(), static_cast<int>(workers_.size())),
            [&](int band, int worker) {
              KeyBand(band, workers_[static_cast<std::size_t>(worker)], source, result);
            });
}

void Instance::KeyBand(int band, Worker& worker, const unsigned char* source,
                       unsigned char* result) {
  const int rows = BandRows(band);
  const auto i = static_cast<std::size_t>(rows - BandRows(0));
  hostsim::Image& input = worker.input[i];
  hostsim::Image& output = worker.output[i];
  const engine::SampleLayout layout =
      engine::SampleLayout::Packed(engine::Sample::kUint8, width_, rows, 4, false);
  const std::ptrdiff_t at = layout.rowStride * FirstRow(band);
  engine::IntoWorld(layout, source + at, input, 1);
  engine::RenderOrFail(run_, *worker.effect, input, output, values_, "", true);
  // Kept by the host stand-in for a caller that looks; a frame's are not looked at.
  worker.effect->ProgressCalls().clear();
  engine::KeyedInto(layout, source + at, layout, result + at, input, output, 1);
}

void Instance::Failed(double time, const char* why) noexcept {
  if (++failedFrames_ > 1) return;
  try {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", time);
    Say(std::string("the frame at ") + at +
        " s could not be keyed and went out as it came: " + why);
  } catch (...) {
    // Nothing more can be said without memory; the frame still goes out.
  }
}

}  // namespace bandkey_frei0r
