/*
 * Puts the key's values into one line of text and draws it on a strip of the canvas. DrawStatus
 * fills the strip, then lets Cairo write over the same pixels, choosing a font size that suits the
 * strip's height and shrinking it when the text is too wide. The canvas must already have its
 * size, and no state is kept between calls.
 */
#include "preview/status_line.h"

#include <cairo.h>

#include <algorithm>

namespace preview {

namespace {

constexpr double kTextShade = 0.86;

}  // namespace

std::string StatusText(const keyer::KeyValues& v, const std::string& view,
                       const std::string& note) {
  // Checked before the channel indexes the names, which start at ChannelLuminance; any other value
  // is shown as a number.
  const bool known = v.channel >= keyer::ChannelLuminance && v.channel <= keyer::ChannelAlpha;
  const std::string channel =
      known ? std::string(keyer::kChannelNames[v.channel - keyer::ChannelLuminance])
            : "choice " + std::to_string(v.channel);
  std::string text = "black " + std::to_string(v.blackPoint) + "  white " +
                     std::to_string(v.whitePoint) + "  black soft " +
                     std::to_string(v.blackSoftness) + "  white soft " +
                     std::to_string(v.whiteSoftness) + "  invert " + (v.invert ? "on" : "off") +
                     "  channel " + channel + "  | " + view;
  if (!note.empty()) text += "  | " + note;
  return text;
}

void DrawStatus(const std::string& text, std::uint32_t background, Canvas& canvas, Rect at) {
  canvas.Fill(at, background);
  const Size size = canvas.GetSize();
  // Cairo gets a bare pointer and cannot know where the canvas ends, so the strip is cut at the
  // right and bottom, and one starting at a negative position is not drawn.
  at.width = std::min(at.width, size.width - at.x);
  at.height = std::min(at.height, size.height - at.y);
  if (at.x < 0 || at.y < 0 || at.width <= 0 || at.height <= 0) return;
  // Cairo's RGB24 is the canvas's own word: it draws straight into the line's rows.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(canvas.Row(at.y) + at.x), CAIRO_FORMAT_RGB24, at.width,
      at.height, size.width * static_cast<int>(sizeof(std::uint32_t)));
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // Unhinted metrics grow with the size exactly, so one measure finds the size that fits.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  // As large as the line allows, smaller where the window is too narrow for the whole text.
  double fontSize = at.height * 0.55;
  cairo_set_font_size(cr, fontSize);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // Leaves 0.6 of the font size free at each side. A strip 600 x 40 starts at size 22 with room
  // for 573.6; text 800 wide brings the size down to about 15.8.
  const double room = at.width - fontSize * 1.2;
  if (extents.x_advance > room && extents.x_advance > 0) {
    // The floor of 1 keeps the size positive when the margins alone are wider than the strip.
    fontSize *= std::max(room, 1.0) / extents.x_advance;
    cairo_set_font_size(cr, fontSize);
  }
  cairo_set_source_rgb(cr, kTextShade, kTextShade, kTextShade);
  // The vertical position is the baseline, so it sits a little below the middle to make the
  // letters look centred.
  cairo_move_to(cr, fontSize * 0.6, at.height * 0.5 + fontSize * 0.35);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  // Finishes any pending drawing before the canvas is read. The pixels belong to the canvas and
  // outlive the surface.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace preview
