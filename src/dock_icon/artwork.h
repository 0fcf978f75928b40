// The window-icon artworks, embedded PNG files of RGBA pixels
// (icons/make_icons.py draws them): the runtime's and the mascot's, 1024 x
// 1024, and the application's own default window icon, 32 x 32.
#pragma once

#include <span>

namespace zendrik::dock_icon {

std::span<const unsigned char> kavorent_png();
std::span<const unsigned char> tikku_png();
std::span<const unsigned char> default_png();

}  // namespace zendrik::dock_icon
