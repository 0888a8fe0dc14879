// Picture resources of a module: icons, bitmaps and cursors addressed by resource number, as the
// dialogs name them. A module registers its table while it is loaded (the data source from its
// session's construction to its destruction) and the back end that shows windows looks pictures
// up by kind and number; the headless back end never needs them. Each picture comes as PNG data
// at its own size and colour depth, and at twice its size for high-density screens.
// FindResourceU8 carries the suffix of the platform's forms of Win32 functions (platform/window.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Icons, bitmaps and cursors are separate numbering spaces, as in a module's resources.
enum class ResourceKind : uint8_t { Icon, Bitmap, Cursor };

struct ImageResource {
    ResourceKind kind;
    int32_t id;
    int32_t width, height;  // pixels at 1x
    const uint8_t* png;     // the picture at its own size and colour depth
    size_t pngSize;
    const uint8_t* png2x;  // twice the size, full colour
    size_t png2xSize;
    int32_t hotX, hotY;  // cursors: the pixel that points, at 1x
};

// Adds a module's table; lookups search the tables last registered first. The table must stay
// valid until it is unregistered.
void RegisterResources(const ImageResource* table, size_t count);
void UnregisterResources(const ImageResource* table);

// Null when no registered module has that picture.
const ImageResource* FindResourceU8(ResourceKind kind, int32_t id);

}  // namespace platform
