/*
 * Learns of failed writes in two ways. For TIFF, one libtiff error handler serves the whole
 * process: it matches an error to a watched file by device and inode, and stores the text in a
 * record shared with the TiffWriteErrors object, so that object has to exist before the writes it
 * is to hear of. For EXR nothing is watched: ExrPartsProblem reads the finished file back through
 * Reader, from headers to chunk tables to the chunks they point at, and so must run after the
 * writer has closed it.
 */
#include "files/written_by_name.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

struct TiffWriteErrors::Watched {
  std::string failure;  // under gWatchedMutex
};

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::mutex gWatchedMutex;
// Keyed by device and inode, so that any descriptor of the file finds the same record. The
// pointers are weak: the TiffWriteErrors object owns its record, and Report holds it only while
// writing to it.
std::map<FileId, std::weak_ptr<TiffWriteErrors::Watched>> gWatched;
TIFFErrorHandlerExt gPrevious = nullptr;

// libtiff's words when a write or seek of its file failed; its other errors (a tag it does not
// know in an EXIF directory, which OpenImageIO 2.4 leaves out) are not about the file's bytes.
bool AboutTheFile(const char* text) {
  for (const char* words : {"write error", "error writing", "io error", "seek error",
                            "error updating", "error flushing", "error post-encoding"}) {
    const std::size_t n = std::strlen(words);
    // Each position of the text is tried, ignoring case, so "Write error at scanline 5" matches
    // "write error" at its first letter.
    for (const char* at = text; *at != '\0'; ++at)
      if (strncasecmp(at, words, n) == 0) return true;
  }
  return false;
}

// The handle of a file libtiff opened by name is its descriptor; any other is not found.
void Report(thandle_t handle, const char* module, const char* format, va_list arguments) {
  va_list copy;
  // vsnprintf uses up `arguments`, so the handler called at the end needs a copy of its own.
  va_copy(copy, arguments);
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  struct stat status {};
  const auto descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
  // A handle that is no open descriptor fails fstat and is not recorded, but its message is still
  // passed on below.
  if (AboutTheFile(text) && fstat(descriptor, &status) == 0) {
    const std::lock_guard<std::mutex> lock(gWatchedMutex);
    if (const auto found = gWatched.find({status.st_dev, status.st_ino}); found != gWatched.end())
      if (const auto watched = found->second.lock(); watched && watched->failure.empty())
        watched->failure = text;
  }
  if (gPrevious != nullptr) gPrevious(handle, module, format, copy);
  va_end(copy);
}

}  // namespace

TiffWriteErrors::TiffWriteErrors(int descriptor) : watched_(std::make_shared<Watched>()) {
  static std::once_flag installed;
  // Once only: a second installation would return Report itself as the previous handler, and
  // Report would then call itself without end.
  std::call_once(installed, [] { gPrevious = TIFFSetErrorHandlerExt(Report); });
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return;
  const std::lock_guard<std::mutex> lock(gWatchedMutex);
  gWatched[{status.st_dev, status.st_ino}] = watched_;
}

TiffWriteErrors::~TiffWriteErrors() {
  const std::lock_guard<std::mutex> lock(gWatchedMutex);
  // Removes this object's entry and those whose owners are gone. An entry that has come to hold
  // another object's record stays.
  for (auto at = gWatched.begin(); at != gWatched.end();)
    at = at->second.lock() == watched_ || at->second.expired() ? gWatched.erase(at) : ++at;
}

std::string TiffWriteErrors::Failure() const {
  const std::lock_guard<std::mutex> lock(gWatchedMutex);
  return watched_->failure;
}

namespace {

// Little-endian fields of a file, read through its descriptor a block at a time with their
// bounds checked.
class Reader {
 public:
  // A failure is remembered: after one bad seek, skip or read, the later reads give 0 or empty
  // text, so callers may read several fields and ask Ok() once.
  Reader(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
  bool Ok() const { return ok_; }
  std::uint64_t At() const { return at_; }
  std::uint64_t Size() const { return size_; }
  void Seek(std::uint64_t at) {
    ok_ = ok_ && at <= size_;
    if (ok_) at_ = at;
  }
  void Skip(std::uint64_t size) {
    // `at_` never passes `size_`, so the subtraction cannot wrap, whereas `at_ + size` could with
    // a size taken from a damaged file.
    ok_ = ok_ && size_ - at_ >= size;
    if (ok_) at_ += size;
  }
  std::uint64_t Unsigned(std::size_t size) {
    std::uint64_t value = 0;
    // The lowest byte comes first: 00 10 00 00 gives 0x10 << 8 = 0x1000. `size` may be at most 8.
    for (std::size_t i = 0; i < size && ok_; ++i) value |= std::uint64_t{Next()} << (8 * i);
    return ok_ ? value : 0;
  }
  // Up to a NUL, which is passed.
  std::string Text() {
    std::string text;
    for (unsigned char c = Next(); ok_ && c != 0; c = Next()) text += static_cast<char>(c);
    return text;
  }

 private:
  unsigned char Next() {
    if (!ok_ || at_ >= size_) {
      ok_ = false;
      return 0;
    }
    if (at_ < blockAt_ || at_ >= blockAt_ + block_.size()) {
      block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - at_)));
      // pread leaves the descriptor's own position alone. A short read counts as a failure, and
      // the block is emptied so that no stale bytes are served.
      const ssize_t n = pread(descriptor_, block_.data(), block_.size(), static_cast<off_t>(at_));
      if (n != static_cast<ssize_t>(block_.size())) {
        ok_ = false;
        block_.clear();
        return 0;
      }
      blockAt_ = at_;
    }
    return block_[static_cast<std::size_t>(at_++ - blockAt_)];
  }

  static constexpr std::uint64_t kBlock = 1 << 16;
  int descriptor_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  bool ok_ = true;
  std::vector<unsigned char> block_;
  std::uint64_t blockAt_ = 0;
};

struct ExrPart {
  std::uint64_t chunks = 0;
  bool tiled = false;  // deep parts, whose chunks differ, are never written
};

}  // namespace

std::string ExrPartsProblem(int descriptor) {
  const std::string cut = "the file written is not whole: its chunk tables do not match its data";
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return cut;
  Reader in(descriptor, static_cast<std::uint64_t>(status.st_size));
  constexpr std::uint64_t kMagic = 20000630, kMultiPart = 0x1000;
  if (in.Unsigned(4) != kMagic) return cut;
  if ((in.Unsigned(4) & kMultiPart) == 0) return cut;
  std::vector<ExrPart> parts;
  // Headers, each ended by an empty name, the last by one more.
  while (in.Ok()) {
    ExrPart part;
    bool counted = false;
    // An attribute is a name, a type, a size and then its value; an empty name ends the header.
    for (std::string name = in.Text(); in.Ok() && !name.empty(); name = in.Text()) {
      const std::string type = in.Text();
      const std::uint64_t size = in.Unsigned(4);
      const std::uint64_t value = in.At();
      if (name == "chunkCount" && type == "int" && size == 4) {
        part.chunks = in.Unsigned(4);
        counted = true;
      } else if (name == "type" && type == "string") {
        std::string kind;
        for (std::uint64_t i = 0; i < size && i < 64 && in.Ok(); ++i)
          kind += static_cast<char>(in.Unsigned(1));
        part.tiled = kind.find("tile") != std::string::npos;
      }
      // Going back to the value's start and skipping its stated size passes the attribute whole,
      // however much of it was read above.
      in.Seek(value);
      in.Skip(size);
    }
    if (!in.Ok() || !counted) return cut;
    parts.push_back(part);
    // A zero here is the empty header that ends the list; any other byte begins the next part's
    // first name and is given back. A failed read also gives 0, and the Ok() after the loop
    // catches it.
    if (in.Unsigned(1) == 0) break;
    in.Seek(in.At() - 1);
  }
  if (!in.Ok()) return cut;
  const std::uint64_t tables = in.At();
  std::uint64_t chunkCount = 0;
  for (const ExrPart& part : parts) chunkCount += part.chunks;
  // Checked before multiplying or reading, so the count is bounded by the file's size: with 800
  // bytes left after the headers, at most 100 offsets of 8 bytes fit.
  if (chunkCount > (in.Size() - tables) / 8) return cut;
  const std::uint64_t firstChunk = tables + chunkCount * 8;
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 0; i < chunkCount; ++i) offsets.push_back(in.Unsigned(8));
  std::size_t next = 0;
  for (std::size_t p = 0; p < parts.size(); ++p)
    for (std::uint64_t c = 0; c < parts[p].chunks; ++c) {
      const std::uint64_t offset = offsets[next++];
      // Refuses offsets into the headers or tables, among them the 0 of an entry never filled in
      // or not readable.
      if (offset < firstChunk) return cut;
      Reader chunk(descriptor, in.Size());
      chunk.Seek(offset);
      if (chunk.Unsigned(4) != p) return cut;
      // After the part number, a tile has four 4-byte coordinates and a scan-line chunk has one;
      // the size of the data follows in both.
      chunk.Skip(parts[p].tiled ? 16 : 4);
      chunk.Skip(chunk.Unsigned(4));
      if (!chunk.Ok()) return cut;
    }
  return "";
}

}  // namespace engine
