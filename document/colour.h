// Colour management of decoded pictures: whatever profile a file carries, the
// engine works in sRGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/image.h"

namespace lq {

// Converts straight-alpha BGRA pixels described by an ICC profile to sRGB in
// place; alpha is kept. RGB profiles convert any picture, grey profiles a grey
// one (R = G = B). Returns false with `warning` set, pixels untouched, when the
// profile cannot be read or does not describe such pixels.
bool ConvertToSrgb(PixelView v, const uint8_t* icc, size_t size, std::string* warning);

// CMYK samples, one C, M, Y, K byte quadruple per pixel word (`inverted`: 0
// means full ink, as Adobe writes them), to opaque BGRA sRGB in place. Uses
// the file's CMYK profile when it has a usable one, else the standard press
// profile installed on the system, else the plain ink formula.
void ConvertCmykToSrgb(PixelView v, bool inverted, const uint8_t* icc, size_t size,
                       std::vector<std::string>* warnings);

// The sRGB profile Little CMS builds, serialised (for tests and tools).
std::vector<uint8_t> SrgbProfileBytes();

}  // namespace lq
