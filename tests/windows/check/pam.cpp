/*
 * Reads and writes four-channel PAM images, converting between the file's channel order and the
 * host's through one table that both directions share. ReadPam takes the text header first, which
 * leaves the stream at the first pixel byte, then checks the fields, reads the pixels in one block
 * and tests each sample before storing it. WritePam builds the file in memory and hands it over in
 * one call.
 */
#include "pam.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include "keyer/files.h"

namespace wincheck {

namespace {

// PAM tuples are R, G, B, A; the host's pixels are alpha first.
constexpr int kTupleToChannel[4] = {hostsim::kRed, hostsim::kGreen, hostsim::kBlue,
                                    hostsim::kAlpha};

// Collects the fields up to ENDHDR in whatever order they come. A repeated key keeps its last
// value, and only the first word after a key is kept.
std::map<std::string, std::string> ReadHeader(std::istream& in, const std::string& path) {
  std::string line;
  if (!std::getline(in, line) || line != "P7") throw PamError(path + ": not a PAM file");
  std::map<std::string, std::string> fields;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "ENDHDR") return fields;
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    fields[key] = value;
  }
  throw PamError(path + ": the header has no ENDHDR");
}

int Field(const std::map<std::string, std::string>& fields, const std::string& key,
          const std::string& path) {
  const auto found = fields.find(key);
  if (found == fields.end()) throw PamError(path + ": the header lacks " + key);
  try {
    std::size_t used = 0;
    const long value = std::stol(found->second, &used);
    // stol stops at the first character that is not a digit, so "12x" gives 12 with used at 2 of 3
    // characters and is refused. This throw and those of stol are all logic errors, so one handler
    // words the message for them.
    if (used != found->second.size() || value < 1 || value > std::numeric_limits<int>::max())
      throw std::out_of_range(key);
    return static_cast<int>(value);
  } catch (const std::logic_error&) {
    throw PamError(path + ": bad " + key + " '" + found->second + "'");
  }
}

}  // namespace

hostsim::Image ReadPam(const std::string& path, int gutter) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PamError(path + ": cannot open the file");
  const auto fields = ReadHeader(in, path);
  const int width = Field(fields, "WIDTH", path);
  const int height = Field(fields, "HEIGHT", path);
  const int depth = Field(fields, "DEPTH", path);
  const int maxValue = Field(fields, "MAXVAL", path);
  if (depth != 4) throw PamError(path + ": only RGB_ALPHA images (DEPTH 4) are read");
  if (maxValue != 255 && maxValue != 32768)
    throw PamError(path + ": MAXVAL must be 255 (8-bit) or 32768 (16-bit)");
  // Bounds each side at 32768 before the two are multiplied into a buffer size.
  if (width > 1 << 15 || height > 1 << 15) throw PamError(path + ": the image is too large");

  const int bits = maxValue == 255 ? 8 : 16;
  const int sampleBytes = bits / 8;
  // A 10 by 2 image takes 80 bytes at 8 bits and 160 at 16 bits.
  const std::size_t size = std::size_t(width) * std::size_t(height) * 4 * std::size_t(sampleBytes);
  std::vector<unsigned char> samples(size);
  if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(size)))
    throw PamError(path + ": the pixels are cut short");

  hostsim::Image image(width, height, bits, gutter);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int tuple = 0; tuple < 4; ++tuple) {
        std::uint32_t value = samples[at++];
        // The high byte comes first: 0x80 and then 0x00 gives 32768.
        if (sampleBytes == 2) value = (value << 8) | samples[at++];
        // Two bytes can hold up to 65535, but the 16-bit scale ends at 32768; an 8-bit sample
        // cannot fail this test.
        if (value > std::uint32_t(maxValue))
          throw PamError(path + ": a sample exceeds MAXVAL at " + std::to_string(x) + "," +
                         std::to_string(y));
        image.Set(x, y, kTupleToChannel[tuple], value);
      }
  return image;
}

void WritePam(const std::string& path, const hostsim::Image& image) {
  std::ostringstream out;
  out << "P7\nWIDTH " << image.Width() << "\nHEIGHT " << image.Height() << "\nDEPTH 4\nMAXVAL "
      << image.FullValue() << "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      for (int channel : kTupleToChannel) {
        const std::uint32_t value = image.At(x, y, channel);
        // High byte first, the order in which ReadPam joins them.
        if (image.Deep()) out.put(static_cast<char>(value >> 8));
        out.put(static_cast<char>(value & 0xff));
      }
  keyer::WriteWhole(path, out.str());
}

}  // namespace wincheck
