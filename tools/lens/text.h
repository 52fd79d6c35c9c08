#pragma once
// Captions in the lens picture: a 5 × 7 pixel font of capitals, digits and a
// little punctuation, so the picture carries its figures without a font library.
#include <string>

#include "tools/lens/lens_plot.h"

namespace morvane::lens {

inline constexpr int kGlyphAdvance = 6;  // pixels from one character to the next
inline constexpr int kLineAdvance = 10;  // from one line to the next

// Draws `text` with its top left at (x, y); lower case is drawn as capitals,
// characters the font lacks as blanks. Pixels off the image are skipped.
void DrawText(Image& image, int x, int y, const std::string& text, Rgb colour);

}  // namespace morvane::lens
