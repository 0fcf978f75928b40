// The two window-icon artworks, embedded PNG files of 1024 x 1024 RGBA
// pixels (icons/make_icons.py draws them).
#pragma once

#include <span>

namespace zendrik::dock_icon {

std::span<const unsigned char> kavorent_png();
std::span<const unsigned char> tikku_png();

}  // namespace zendrik::dock_icon
