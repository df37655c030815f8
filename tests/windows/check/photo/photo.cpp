/*
 * Turns a PNG into a host image through Cairo. It checks that the file loaded in a pixel layout
 * the loop understands, then for each pixel undoes the alpha premultiplication at 8 bits and only
 * afterwards scales to the asked depth.
 */
#include "photo.h"

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace wincheck {

hostsim::Image ReadPhoto(const std::string& path, int depth) {
  // Cairo returns a surface even on failure, so its status is tested, not the pointer; the deleter
  // also frees it when a check throws.
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(path + ": cannot read the PNG file: " +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  const cairo_format_t format = cairo_image_surface_get_format(surface.get());
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)
    throw std::runtime_error(path + ": only colour PNG files are read");
  const int width = cairo_image_surface_get_width(surface.get());
  const int height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());

  const auto scale = [depth](std::uint32_t v) {
    return depth == 16 ? hostsim::EightToHost16(v) : v;
  };
  hostsim::Image image(width, height, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      // Rows start stride bytes apart, which can exceed width * 4. Each pixel is one native-endian
      // word, so the shifts below do not depend on byte order.
      std::memcpy(&pixel, data + std::ptrdiff_t(y) * stride + x * 4, sizeof pixel);
      std::uint32_t a = format == CAIRO_FORMAT_ARGB32 ? pixel >> 24 : 255;
      // Cairo keeps colour premultiplied; the host's pixels are straight.
      const auto straight = [a](std::uint32_t c) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
      // With a = 128, a stored 64 becomes (64 * 255 + 64) / 128 = 128.
      const std::uint32_t r = straight((pixel >> 16) & 0xff);
      const std::uint32_t g = straight((pixel >> 8) & 0xff);
      const std::uint32_t b = straight(pixel & 0xff);
      image.SetPixel(x, y, scale(a), scale(r), scale(g), scale(b));
    }
  return image;
}

}  // namespace wincheck
