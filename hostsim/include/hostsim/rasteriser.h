// Draws what the module draws into a picture, on a dark panel like a host's effect controls,
// with the theme's own handle squares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostsim/drawing.h"

namespace hostsim {

class Rasteriser : public DrawingBackEnd {
 public:
  // `scale` pixels of the picture per control pixel; `padding` control pixels of panel around.
  explicit Rasteriser(int scale = 1, int padding = 10);
  ~Rasteriser() override;

  void BeginEvent(const std::int32_t (&frame)[4]) override;
  void SaveState() override;
  void RestoreState() override;
  void ClipToRect(const corvui::penrig::IntRect& rect) override;
  void StrokePath(const PenData& pen, const PathData& path) override;
  void FillPath(const GradientData& gradient, const PathData& path) override;
  void DrawThemedPath(const PathData& path, std::uint8_t option) override;

  int Width() const;
  int Height() const;
  // The picture of the last event, for a host that shows it itself: Cairo's ARGB32 words
  // (premultiplied, native byte order; the panel makes every pixel opaque), Stride() bytes a
  // row. Null before the first event.
  const std::uint32_t* Pixels() const;
  int Stride() const;
  // Throws std::runtime_error naming the file when it cannot be written.
  void WritePng(const std::string& path) const;

 private:
  struct Canvas;
  int scale_;
  int padding_;
  std::unique_ptr<Canvas> canvas_;
};

}  // namespace hostsim
