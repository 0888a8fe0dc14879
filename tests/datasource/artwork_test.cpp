// The compiled-in pictures: every resource the dialogs ask for is there once, decodes at the size
// and colour depth the dialogs were laid out for, and is transparent where it must be.
#include "datasource/ui/artwork.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace {

using platform::ImageResource;
using platform::ResourceKind;

struct Expected {
    ResourceKind kind;
    int32_t id;
    int32_t width, height;
};

constexpr Expected kExpected[] = {
    {ResourceKind::Icon, 178, 32, 32},     {ResourceKind::Icon, 193, 32, 32},
    {ResourceKind::Icon, 194, 32, 32},     {ResourceKind::Icon, 196, 32, 32},
    {ResourceKind::Icon, 197, 32, 32},     {ResourceKind::Icon, 198, 32, 32},
    {ResourceKind::Icon, 199, 32, 32},     {ResourceKind::Icon, 200, 32, 32},
    {ResourceKind::Icon, 201, 32, 32},     {ResourceKind::Icon, 220, 32, 32},
    {ResourceKind::Icon, 221, 32, 32},     {ResourceKind::Icon, 222, 32, 32},
    {ResourceKind::Icon, 223, 32, 32},     {ResourceKind::Icon, 224, 32, 32},
    {ResourceKind::Icon, 225, 32, 32},     {ResourceKind::Icon, 226, 32, 32},
    {ResourceKind::Bitmap, 185, 115, 43},  {ResourceKind::Bitmap, 196, 115, 43},
    {ResourceKind::Bitmap, 692, 115, 43},  {ResourceKind::Bitmap, 693, 115, 43},
    {ResourceKind::Bitmap, 694, 115, 43},  {ResourceKind::Bitmap, 695, 115, 43},
    {ResourceKind::Bitmap, 696, 115, 43},  {ResourceKind::Bitmap, 697, 115, 43},
    {ResourceKind::Bitmap, 698, 115, 43},  {ResourceKind::Cursor, 184, 32, 32},
};

struct Decoded {
    uint32_t width = 0, height = 0;
    bool palette = false;
    uint32_t paletteSize = 0;
    std::vector<uint8_t> rgba;

    uint8_t Alpha(uint32_t x, uint32_t y) const { return rgba[(size_t{y} * width + x) * 4 + 3]; }
};

Decoded Decode(const uint8_t* data, size_t size) {
    Decoded out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        ADD_FAILURE() << image.message;
        return out;
    }
    out.palette = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    out.paletteSize = image.colormap_entries;
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    return out;
}

const char* KindName(ResourceKind kind) {
    return kind == ResourceKind::Icon ? "icon" : kind == ResourceKind::Bitmap ? "bitmap" : "cursor";
}

TEST(Artwork, HoldsEveryPictureOnceAndNothingElse) {
    for (const Expected& e : kExpected) {
        int found = 0;
        for (size_t i = 0; i < lumo::kArtworkCount; ++i)
            found += lumo::kArtwork[i].kind == e.kind && lumo::kArtwork[i].id == e.id;
        EXPECT_EQ(found, 1) << KindName(e.kind) << " " << e.id;
    }
    EXPECT_EQ(lumo::kArtworkCount, std::size(kExpected));
}

// Both sizes decode; the small one is a palette of at most 16 colours, the large one exactly
// twice its size; icons and the cursor are clear at every corner and the bitmaps solid.
TEST(Artwork, DecodesAtItsSizeAndDepth) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(testing::Message() << KindName(e.kind) << " " << e.id);
        const ImageResource* r = nullptr;
        for (size_t i = 0; i < lumo::kArtworkCount; ++i)
            if (lumo::kArtwork[i].kind == e.kind && lumo::kArtwork[i].id == e.id) r = &lumo::kArtwork[i];
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, e.width);
        EXPECT_EQ(r->height, e.height);

        const Decoded one = Decode(r->png, r->pngSize);
        EXPECT_EQ(one.width, uint32_t(e.width));
        EXPECT_EQ(one.height, uint32_t(e.height));
        EXPECT_TRUE(one.palette);
        EXPECT_LE(one.paletteSize, 16u);
        ASSERT_GE(r->pngSize, 26u);
        EXPECT_LE(r->png[24], 4) << "bit depth";

        const Decoded two = Decode(r->png2x, r->png2xSize);
        EXPECT_EQ(two.width, 2 * uint32_t(e.width));
        EXPECT_EQ(two.height, 2 * uint32_t(e.height));

        const uint8_t corner = e.kind == ResourceKind::Bitmap ? 255 : 0;
        for (const Decoded* d : {&one, &two}) {
            if (d->rgba.empty() || d->width == 0) continue;
            EXPECT_EQ(d->Alpha(0, 0), corner);
            EXPECT_EQ(d->Alpha(d->width - 1, 0), corner);
            EXPECT_EQ(d->Alpha(0, d->height - 1), corner);
            EXPECT_EQ(d->Alpha(d->width - 1, d->height - 1), corner);
        }
        if (e.kind != ResourceKind::Cursor) {
            EXPECT_EQ(r->hotX, 0);
            EXPECT_EQ(r->hotY, 0);
        }
    }
}

// The hand points with the tip of its index finger: the hot spot is drawn, the pixel above it
// is not, and the cursor has no half-clear pixels for a back end to blend.
TEST(Artwork, CursorHotSpotIsTheFingertip) {
    const ImageResource* hand = nullptr;
    for (size_t i = 0; i < lumo::kArtworkCount; ++i)
        if (lumo::kArtwork[i].kind == ResourceKind::Cursor && lumo::kArtwork[i].id == 184) hand = &lumo::kArtwork[i];
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->hotX, 12);
    EXPECT_EQ(hand->hotY, 4);
    const Decoded one = Decode(hand->png, hand->pngSize);
    ASSERT_EQ(one.width, 32u);
    EXPECT_EQ(one.Alpha(12, 4), 255);
    EXPECT_EQ(one.Alpha(12, 3), 0);
    for (size_t i = 3; i < one.rgba.size(); i += 4)
        EXPECT_TRUE(one.rgba[i] == 0 || one.rgba[i] == 255) << "pixel " << i / 4;
    const Decoded two = Decode(hand->png2x, hand->png2xSize);
    ASSERT_EQ(two.width, 64u);
    EXPECT_GT(two.Alpha(2 * 12, 2 * 4), 128);
}

}  // namespace
