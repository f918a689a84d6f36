/*
 * Saves and loads images as PNG through stb, with four bytes per pixel in both directions and no
 * gaps between rows.
 */
#include "render/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>

namespace render {

bool writePng(const std::string& path, const Image& img) {
  // The product is taken in size_t, so large sides cannot overflow int here.
  if (img.empty() || img.rgba.size() < size_t(img.width) * img.height * 4) return false;
  return stbi_write_png(path.c_str(), img.width, img.height, 4, img.rgba.data(), img.width * 4) != 0;
}

Image readPng(const std::string& path) {
  Image img;
  int w = 0, h = 0, n = 0;
  unsigned char* p = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!p) return img;
  img.width = w;
  img.height = h;
  img.rgba.assign(p, p + size_t(w) * h * 4);
  stbi_image_free(p);
  return img;
}

}  // namespace render
