#pragma once
// Paths of the compiled-in images, so callers never spell them.
#include <QIcon>
#include <QPixmap>

namespace kelvaro::resources {

inline constexpr const char* kLampGreen = ":/kelvaro/lamp_green.xpm";
inline constexpr const char* kLampRed = ":/kelvaro/lamp_red.xpm";
inline constexpr const char* kLampGrey = ":/kelvaro/lamp_grey.xpm";
// 24 x 9 strip: two 11-pixel images, RGB(0,255,0) transparent.
inline constexpr const char* kTabImages = ":/kelvaro/tab_images.xpm";
inline constexpr const char* kAppIcon = ":/kelvaro/kelvaro_icon.xpm";
inline constexpr const char* kAppIconSmall = ":/kelvaro/kelvaro_icon_small.xpm";
// 234 x 48 picture at the top left of the main window.
inline constexpr const char* kPicture = ":/kelvaro/kelvaro_picture.xpm";

// A compiled-in image by its path above, read once per program: the window's
// lamps alone would otherwise read the same three files twenty times.
QPixmap Pixmap(const char* resource);

// The application icon in its two sizes (32 x 32 and 16 x 16).
QIcon AppIcon();

}  // namespace kelvaro::resources
