#include "render/render_pass.h"

#include <algorithm>
#include <cstddef>

#include "host/parameters.h"
#include "host/sequence.h"
#include "render/key_table.h"
#include "render/pixel.h"
#include "render/row_kernel.h"

namespace bandkey {

namespace {

constexpr i32 kProgressInterval = 32;
// Outputs larger than this are written past the caches; smaller ones stay there for the host.
constexpr i64 kStreamingBytes = i64{16} << 20;

// Rows are RowBytes apart, in whole pixels; the rest of a row is its gutter. Rounded toward zero,
// so that a bottom-up world (negative RowBytes) whose rows are not whole pixels apart is still
// walked within the rows it spans, as a top-down one is.
template <class Pixel>
std::ptrdiff_t RowStride(const PixelWorld& world) {
  constexpr std::ptrdiff_t kSize = sizeof(Pixel);
  return world.RowBytes / kSize * kSize;
}

// The rectangle both worlds have: the walk never reaches past the input, whatever sizes the host
// passes. A negative size counts as 0, and a world without pixels has no columns.
struct Walk {
  i32 width;
  i32 rows;
};

Walk CommonArea(const PixelWorld& input, const PixelWorld& output) {
  Walk walk{std::min(std::max(input.Width, 0), std::max(output.Width, 0)),
            std::min(std::max(input.Height, 0), std::max(output.Height, 0))};
  if (input.Data == nullptr || output.Data == nullptr) walk.width = 0;
  return walk;
}

void PublishCounts(const HistogramCounts& counts, HistogramStore& store) {
  for (int bin = 0; bin < HistogramBins; ++bin) {
    u32 sum = 0;
    for (const auto& lane : counts.lanes) sum += lane[bin];
    store.Bins[bin] = static_cast<i32>(sum);
  }
}

}  // namespace

template <class Pixel>
i32 RenderPass(CallInRecord* in, CallOutRecord* out, ParamRecord** params, PixelWorld* output) {
  if (in->SequenceData == nullptr) {
    if (const i32 code = SetupSequenceData(in, out)) return code;
  }
  HistogramStore& store = *StoreOf(in->SequenceData);
  std::fill(std::begin(store.Bins), std::end(store.Bins), 0);

  typename PixelTraits<Pixel>::KeyTable table;
  FillKeyTable<Pixel>(KeyCurveOf(params), table);

  const PixelWorld& input = params[ParamInput]->u.World;
  const Walk walk = CommonArea(input, *output);
  const bool stream = i64{walk.width} * walk.rows * i64{sizeof(Pixel)} > kStreamingBytes;
  if (const RowKernel<Pixel> keyRow = ChooseRowKernel<Pixel>(ReadChannel(params), stream)) {
    const std::ptrdiff_t inputStride = RowStride<Pixel>(input);
    const std::ptrdiff_t outputStride = RowStride<Pixel>(*output);
    const char* source = static_cast<const char*>(input.Data);
    char* destination = static_cast<char*>(output->Data);

    HistogramCounts counts{};
    for (i32 y = 0; y < walk.rows; ++y) {
      if (walk.width > 0) {
        keyRow(reinterpret_cast<const Pixel*>(source + y * inputStride),
               reinterpret_cast<Pixel*>(destination + y * outputStride), walk.width, table, counts);
      }
      if (y % kProgressInterval == 0) {
        // The bins hold the counts so far, so that a stop leaves the partial histogram.
        PublishCounts(counts, store);
        if (const i32 code = in->ReportProgress(in->EffectRef, y, output->Height)) {
          store.Valid = 0;
          return code;
        }
      }
    }
    PublishCounts(counts, store);
  }

  store.Valid = 1;
  out->Flags |= FlagRefreshControl;
  return ErrNone;
}

template i32 RenderPass<Pixel8>(CallInRecord*, CallOutRecord*, ParamRecord**, PixelWorld*);
template i32 RenderPass<Pixel16>(CallInRecord*, CallOutRecord*, ParamRecord**, PixelWorld*);

}  // namespace bandkey
