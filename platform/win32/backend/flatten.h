#pragma once
// Translucent windows on a screen without a compositing manager: nothing blends their
// translucent pixels with what lies beneath, so those pixels would show black.
#include <cstdint>

namespace win32::detail {

// Lays a premultiplied ARGB32 image over white in place: every pixel that is not fully
// transparent becomes opaque, so a shadow shows as the soft grey it has over a white desktop
// and the card inside it keeps a visible edge. Fully transparent pixels stay transparent (cut away).
void FlattenOverWhite(uint32_t* pixels, int width, int height, int strideBytes);

}  // namespace win32::detail
