#include <cmath>

#include "control/draw_event.h"
#include "control/layout.h"
#include "control/wrappers.h"

namespace bandkey {

namespace {

using corvui::penrig::FloatRect;
using corvui::penrig::PathInterface;
using corvui::penrig::PathSuite;
using corvui::penrig::SupplierInterface;
using corvui::penrig::SurfaceInterface;

constexpr double kMeanMultiple = 4.0;

// The store lives in host memory; whatever it holds, a height is a defined 32-bit number.
i32 TruncateToI32(double value) {
  if (!(value > -2147483648.0)) return value < 0 ? INT32_MIN : 0;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<i32>(value);
}

// A bin equal to the reference reaches the top of the box: the reference is the largest bin,
// or four times the mean of the non-zero bins where that is lower, so one spike does not flatten
// everything else.
double HistogramScale(const i32 (&bins)[HistogramBins]) {
  i32 max = bins[0];
  i64 count = 0;
  i64 sum = 0;
  for (i32 bin : bins) {
    if (bin > max) max = bin;
    if (bin != 0) ++count;
    sum += bin;
  }
  if (count == 0) return 1.0;
  const double mean4 = kMeanMultiple * static_cast<double>(sum) / static_cast<double>(count);
  const double reference = mean4 > max ? static_cast<double>(max) : mean4;
  const i32 r = TruncateToI32(reference);
  // Only a store with negative counts gets here with no reference.
  if (r < 1) return 1.0;
  return static_cast<double>(HistogramHeight) / r;
}

i32 AddCrossedBox(const PathSuite* paths, PathInterface* path, float ox, float oy) {
  const float right = ox + static_cast<float>(HistogramWidth);
  const float bottom = oy + static_cast<float>(HistogramHeight);
  if (i32 code = paths->MoveTo(path, ox, oy)) return code;
  if (i32 code = paths->LineTo(path, right, bottom)) return code;
  if (i32 code = paths->MoveTo(path, ox, bottom)) return code;
  if (i32 code = paths->LineTo(path, right, oy)) return code;
  const FloatRect box{ox, oy, static_cast<float>(HistogramWidth),
                      static_cast<float>(HistogramHeight)};
  return paths->AddRectangle(path, &box);
}

i32 AddBinLines(const PathSuite* paths, PathInterface* path, const HistogramStore& store, float ox,
                float oy) {
  const double scale = HistogramScale(store.Bins);
  i32 heights[HistogramBins];
  for (int i = 0; i < HistogramBins; ++i) heights[i] = TruncateToI32(store.Bins[i] * scale);
  const float baseline = oy + static_cast<float>(HistogramHeight);
  for (int i = 0; i < HistogramBins; ++i) {
    const float x = static_cast<float>(i) + ox;
    if (i32 code = paths->MoveTo(path, x, baseline)) return code;
    if (i32 code = paths->LineTo(path, x, baseline - static_cast<float>(heights[i]))) return code;
  }
  return ErrNone;
}

}  // namespace

i32 DrawHistogram(ControlEvent* event, HistogramStore* store, corvui::penrig::DrawRef drawRef,
                  DrawingSuites* suites) {
  SupplierInterface* supplier = nullptr;
  SurfaceInterface* surface = nullptr;
  if (i32 code = GetSupplierAndSurface(suites, drawRef, &supplier, &surface)) return code;

  PENRIG_PenP pen(suites->SupplierSuite, supplier, ThemeForegroundColour, PenWidth);
  PENRIG_PathP path(suites->SupplierSuite, supplier);
  const corvcore::geom::PointT<float> origin =
      GetHistogramOrigin(FrameLeft(*event), FrameTop(*event));
  i32 code = store->Valid == 0
                 ? AddCrossedBox(suites->PathSuite, path.Get(), origin.x, origin.y)
                 : AddBinLines(suites->PathSuite, path.Get(), *store, origin.x, origin.y);
  // One pen, one path, one stroke for the whole histogram; nothing is stroked after a failure.
  if (code == ErrNone) code = suites->SurfaceSuite->StrokePath(surface, pen.Get(), path.Get());
  return pen.EndWith(path.EndWith(code));
}

}  // namespace bandkey
