/*
 * Draws a control's output onto a Cairo image that can then be read as pixels or saved as a PNG.
 * BeginEvent replaces the canvas with a fresh one, paints the host's surroundings and sets the
 * scale, origin and clip; the drawing calls that follow use the control's own coordinates under
 * that state. Before the first BeginEvent the drawing calls do nothing, the getters give 0 or
 * null, and WritePng throws. The canvas outlives the drawing, so results can be read until the
 * next BeginEvent.
 */
#include "hostsim/rasteriser.h"

#include <cairo.h>

#include <stdexcept>

namespace hostsim {

namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb kPanel{0.137, 0.137, 0.137};
constexpr Rgb kWell{0.102, 0.102, 0.102};
constexpr Rgb kWellEdge{0.216, 0.216, 0.216};
constexpr Rgb kHandleFace{0.86, 0.86, 0.86};
constexpr Rgb kHandleEdge{0.06, 0.06, 0.06};

void SetColour(cairo_t* cr, const Rgb& c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Starts from an empty path, so nothing left by an earlier call is drawn along with this one.
void AddPath(cairo_t* cr, const PathData& path) {
  cairo_new_path(cr);
  for (const PathSegment& s : path) {
    switch (s.kind) {
      case PathSegment::MoveTo:
        cairo_move_to(cr, s.x, s.y);
        break;
      case PathSegment::LineTo:
        cairo_line_to(cr, s.x, s.y);
        break;
      case PathSegment::Close:
        cairo_close_path(cr);
        break;
      case PathSegment::Rectangle:
        cairo_rectangle(cr, s.x, s.y, s.width, s.height);
        break;
    }
  }
}

}  // namespace

struct Rasteriser::Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The context holds its own reference to the surface, so the surface is freed only once both are
  // released.
  ~Canvas() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

Rasteriser::Rasteriser(int scale, int padding)
    : scale_(scale < 1 ? 1 : scale), padding_(padding < 0 ? 0 : padding) {}

Rasteriser::~Rasteriser() = default;

// The frame is left, top, right, bottom. Padding is added on both sides before scaling: frame {10,
// 20, 110, 70} with padding 4 and scale 2 gives (100 + 8) * 2 = 216 by (50 + 8) * 2 = 116 pixels.
void Rasteriser::BeginEvent(const std::int32_t (&frame)[4]) {
  const int width = frame[2] - frame[0];
  const int height = frame[3] - frame[1];
  canvas_ = std::make_unique<Canvas>();
  canvas_->surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, (width + 2 * padding_) * scale_, (height + 2 * padding_) * scale_);
  cairo_t* cr = canvas_->cr = cairo_create(canvas_->surface);
  SetColour(cr, kPanel);
  // Paint fills the whole clip area, so this must come before the clip below, or the padding would
  // stay transparent.
  cairo_paint(cr);
  // Scaling before translating makes the offset count in unscaled units: in the example above, the
  // frame's corner (10, 20) moves to (4, 4) and lands on pixel (8, 8).
  cairo_scale(cr, scale_, scale_);
  cairo_translate(cr, padding_ - frame[0], padding_ - frame[1]);
  // The host's well behind the control, a shade darker than the panel.
  cairo_rectangle(cr, frame[0] + 0.5, frame[1] + 0.5, width - 1, height - 1);
  SetColour(cr, kWell);
  // The path is kept for the stroke. Its corners sit on half units, so the one-unit line fills
  // whole pixels and stays inside the frame.
  cairo_fill_preserve(cr);
  SetColour(cr, kWellEdge);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  // A host draws a control only inside its frame, whatever the control draws.
  cairo_rectangle(cr, frame[0], frame[1], width, height);
  cairo_clip(cr);
}

// Covers the clip, transform and line settings. Calls must pair with RestoreState: a restore
// without a save puts the Cairo context into an error state, and later drawing is ignored.
void Rasteriser::SaveState() {
  if (canvas_) cairo_save(canvas_->cr);
}

void Rasteriser::RestoreState() {
  if (canvas_) cairo_restore(canvas_->cr);
}

// A clip can only narrow the current one, so a wider area comes back only by restoring a state
// saved earlier or by a new BeginEvent.
void Rasteriser::ClipToRect(const corvui::penrig::IntRect& rect) {
  if (!canvas_) return;
  cairo_rectangle(canvas_->cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(canvas_->cr);
}

void Rasteriser::StrokePath(const PenData& pen, const PathData& path) {
  if (!canvas_) return;
  cairo_t* cr = canvas_->cr;
  AddPath(cr, path);
  cairo_set_source_rgba(cr, pen.colour.red, pen.colour.green, pen.colour.blue, pen.colour.alpha);
  // The width is in control units and grows with the scale: a pen of 1 at scale 2 is 2 pixels
  // wide.
  cairo_set_line_width(cr, pen.width);
  cairo_stroke(cr);
}

void Rasteriser::FillPath(const GradientData& gradient, const PathData& path) {
  if (!canvas_) return;
  cairo_t* cr = canvas_->cr;
  cairo_pattern_t* pattern = cairo_pattern_create_linear(gradient.start.x, gradient.start.y,
                                                         gradient.end.x, gradient.end.y);
  const auto& a = gradient.startColour;
  const auto& b = gradient.endColour;
  // Offsets 0 and 1 are the start and end points. Beyond them Cairo extends the nearest end's
  // colour, its default for gradients.
  cairo_pattern_add_color_stop_rgba(pattern, 0.0, a.red, a.green, a.blue, a.alpha);
  cairo_pattern_add_color_stop_rgba(pattern, 1.0, b.red, b.green, b.blue, b.alpha);
  AddPath(cr, path);
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  // The context keeps its own reference to its source, so this gives up only the local one.
  cairo_pattern_destroy(pattern);
}

void Rasteriser::DrawThemedPath(const PathData& path, std::uint8_t) {
  if (!canvas_) return;
  cairo_t* cr = canvas_->cr;
  // The theme draws each square as a light face inside a dark edge, crisp on the pixel grid.
  for (const PathSegment& s : path) {
    if (s.kind != PathSegment::Rectangle) continue;
    cairo_rectangle(cr, s.x, s.y, s.width, s.height);
    SetColour(cr, kHandleEdge);
    cairo_fill(cr);
    // Inset by one unit on each side, so the edge shows as a ring: a 7 by 7 square gets a 5 by 5
    // face.
    cairo_rectangle(cr, s.x + 1, s.y + 1, s.width - 2, s.height - 2);
    SetColour(cr, kHandleFace);
    cairo_fill(cr);
  }
}

int Rasteriser::Width() const {
  return canvas_ ? cairo_image_surface_get_width(canvas_->surface) : 0;
}

int Rasteriser::Height() const {
  return canvas_ ? cairo_image_surface_get_height(canvas_->surface) : 0;
}

// The flush completes pending drawing before the memory is read directly. The pointer belongs to
// the canvas and dangles after the next BeginEvent. Colours are premultiplied by alpha.
const std::uint32_t* Rasteriser::Pixels() const {
  if (!canvas_) return nullptr;
  cairo_surface_flush(canvas_->surface);
  // Cairo's rows of ARGB32 are whole words, aligned for them.
  return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(canvas_->surface));
}

// In bytes, so divide by 4 before stepping through Pixels() by rows.
int Rasteriser::Stride() const {
  return canvas_ ? cairo_image_surface_get_stride(canvas_->surface) : 0;
}

void Rasteriser::WritePng(const std::string& path) const {
  if (!canvas_) throw std::runtime_error(path + ": nothing has been drawn");
  cairo_surface_flush(canvas_->surface);
  const cairo_status_t status = cairo_surface_write_to_png(canvas_->surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(path + ": " + cairo_status_to_string(status));
}

}  // namespace hostsim
