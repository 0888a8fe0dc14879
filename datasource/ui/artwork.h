#pragma once

#include <cstddef>

#include "platform/resources.h"

namespace lumo {

// Every picture resource of the data source: icons, the language bitmaps and the hand cursor.
// The table is generated at build time from the SVG sources in datasource/ui/artwork.
extern const platform::ImageResource kArtwork[];
extern const size_t kArtworkCount;

}  // namespace lumo
