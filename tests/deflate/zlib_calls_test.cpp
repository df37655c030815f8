// zlib's whole-buffer calls as this program answers them (they are linked in, as in the
// command): what each returns must be what zlib's own would, since the codec libraries act on
// it, and every stream must be one that zlib's own streaming inflate reads back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<Bytef>;

// Bytes that deflate well (rows of a ramp) or not at all (noise).
Bytes Ramp(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<Bytef>((i % 256) * 3 / 4);
  return b;
}
Bytes Noise(std::size_t size) {
  Bytes b(size);
  std::uint32_t state = 0x9e3779b9u;
  for (Bytef& v : b) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    v = static_cast<Bytef>(state >> 24);
  }
  return b;
}

// Through zlib's streaming inflate, which is zlib's own.
Bytes InflatedByZlib(const Bytes& stream, std::size_t size) {
  Bytes out(size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

Bytes Deflated(const Bytes& data, int level) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
  out.resize(size);
  return out;
}

TEST(ZlibCalls, StreamsAreZlibsAtEveryLevelInTheRoomItsBoundPromises) {
  // Noise does not deflate: its stream takes nearly all of compressBound's room, which is
  // where libdeflate, writing a word at a time, gives up short of the end.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1288},
                                 std::size_t{65535}, std::size_t{65536}, std::size_t{300000}})
    for (const int level : {Z_DEFAULT_COMPRESSION, 0, 1, 6, 9})
      for (const Bytes& data : {Ramp(size), Noise(size)}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", level " + std::to_string(level));
        const Bytes stream = Deflated(data, level);
        EXPECT_EQ(InflatedByZlib(stream, data.size()), data);
        // compress() is compress2() at zlib's default level.
        uLongf size2 = compressBound(data.size());
        Bytes out(size2);
        EXPECT_EQ(compress(out.data(), &size2, data.data(), data.size()), Z_OK);
        out.resize(size2);
        EXPECT_EQ(InflatedByZlib(out, data.size()), data);
      }
}

TEST(ZlibCalls, RefusalsAreZlibs) {
  const Bytes data = Noise(5000);
  // No room for the stream.
  uLongf small = 100;
  Bytes out(small);
  EXPECT_EQ(compress2(out.data(), &small, data.data(), data.size(), 1), Z_BUF_ERROR);
  // Levels zlib does not have.
  for (const int level : {-2, 10}) {
    uLongf size = compressBound(data.size());
    Bytes room(size);
    EXPECT_EQ(compress2(room.data(), &size, data.data(), data.size(), level), Z_STREAM_ERROR)
        << level;
  }
}

TEST(ZlibCalls, InflatesSayWhatZlibsSay) {
  const Bytes data = Ramp(100000);
  const Bytes stream = Deflated(data, 6);
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t room;
    int result;
  };
  Bytes broken = stream;
  broken.at(broken.size() / 2) ^= 0xff;
  Bytes checksum = stream;
  checksum.at(checksum.size() - 1) ^= 1;  // the last byte of the Adler-32
  Bytes trailing = stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  const std::vector<Case> cases = {
      {"whole", stream, data.size(), Z_OK},
      {"into more room than it needs", stream, data.size() + 10, Z_OK},
      {"followed by other bytes", trailing, data.size(), Z_OK},
      {"into too little room", stream, data.size() - 1, Z_BUF_ERROR},
      {"cut short", Bytes(stream.begin(), stream.begin() + stream.size() / 2), data.size(),
       Z_DATA_ERROR},
      {"with broken bytes", broken, data.size(), Z_DATA_ERROR},
      {"with a wrong checksum", checksum, data.size(), Z_DATA_ERROR},
      {"of nothing", Bytes{}, data.size(), Z_DATA_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.room);
    uLongf size = c.room;
    EXPECT_EQ(uncompress(out.data(), &size, c.stream.data(), c.stream.size()), c.result);
    if (c.result == Z_OK) {
      EXPECT_EQ(size, data.size());
      out.resize(size);
      EXPECT_EQ(out, data);
    }
  }
}

}  // namespace
