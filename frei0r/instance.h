// One frei0r instance: the key's values, and each frame cut into bands of a few rows, keyed at
// once on the CPUs the process may use, each band read, keyed and written while it is in the
// cache. Each worker keying bands has an effect instance of the module with its own sequence
// data, opened as a host opens one for a layer (the module takes no lock, and a render writes
// its instance's histogram store, so two renders at once need two instances), and the host's
// two images of a band, kept from frame to frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "band_pool.h"
#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "keyer/parameters.h"
#include "system/run.h"

namespace bandkey_frei0r {

// The largest side taken: the host's images have rows of at most 2^31 bytes.
inline constexpr unsigned kLargestSide = 1u << 16;

class Instance {
 public:
  // Throws what the module's loading or opening threw, or std::invalid_argument for a size.
  Instance(unsigned width, unsigned height);
  // Closes the effect and says on the standard error how the module misused the host.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // `value` points at the parameter's type: a double, or a char* for the channel.
  void Set(int index, const void* value);
  void Get(int index, void* value) const;

  // Keys `in` into `out` (which may be `in`): both width × height RGBA pixels, straight, 8 bits
  // each. A frame the module cannot key goes out as it came, and that is said.
  void Update(double time, const std::uint32_t* in, std::uint32_t* out) noexcept;

 private:
  void Key(const unsigned char* source, unsigned char* result);
  void Failed(double time, const char* why) noexcept;
  void Warn(int index, const std::string& warning);

  // The bands' rows differ by one at most: a worker keeps the images of both.
  struct Worker {
    std::unique_ptr<hostsim::Effect> effect;
    std::array<hostsim::Image, 2> input, output;  // of BandRows(0) rows, and of one more
  };
  int BandRows(int band) const;
  int FirstRow(int band) const;
  void KeyBand(int band, Worker& worker, const unsigned char* source, unsigned char* result);

  int width_, height_;
  std::shared_ptr<const hostsim::Module> module_;
  int bands_ = 1;
  std::vector<Worker> workers_;
  keyer::KeyValues values_;
  engine::Run run_;  // never stopped: the host ends a render by not asking for frames
  // The last warning of each parameter, so that a host setting the same value every frame
  // hears of it once.
  std::array<std::string, std::size(keyer::kKeySettings)> warned_;
  long failedFrames_ = 0;
  BandPool pool_;  // last: its helpers end before the workers they key with go
};

}  // namespace bandkey_frei0r
