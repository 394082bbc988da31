// Core Graphics drawing with its conventions: user space has its origin at the
// lower left with y up, bitmap row 0 is the top, images are drawn upright into
// their rectangle, resampled and composited source-over in premultiplied form.
#include <macos_standin/testing.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel CLEAR{0, 0, 0, 0};
// All eight colours are fully opaque, so their straight and premultiplied forms are the same and
// they can be compared directly with the premultiplied bitmap.
constexpr Pixel RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255}, WHITE{255, 255, 255, 255};
constexpr Pixel CYAN{0, 255, 255, 255}, MAGENTA{255, 0, 255, 255}, YELLOW{255, 255, 0, 255}, BLACK{0, 0, 0, 255};

// An image of straight-alpha RGBA rows, top row first, holding its own references.
class Image {
public:
  // The height follows from the pixel count, so pixels must hold whole rows of a width above zero.
  // The three objects the image is built from are released at once, because the image keeps what
  // it needs alive.
  Image(std::size_t width, const std::vector<Pixel>& pixels) {
    std::vector<UInt8> bytes;
    for (const Pixel& p : pixels) bytes.insert(bytes.end(), p.begin(), p.end());
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    image_ = CGImageCreate(width, pixels.size() / width, 8, 32, width * 4, space, kCGImageAlphaLast, provider, nullptr,
                           true, kCGRenderingIntentDefault);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    CFRelease(data);
  }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would release it twice.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { CGImageRelease(image_); }
  CGImageRef get() const { return image_; }

private:
  CGImageRef image_ = nullptr;
};

// A zeroed premultiplied RGBA context of `width` x `height` pixels, user space scaled by `scale`.
CGContextRef make_context(std::size_t width, std::size_t height, CGFloat scale = 1) {
  CGContextRef context =
      CGBitmapContextCreate(nullptr, width, height, 8, width * 4, nullptr, kCGImageAlphaPremultipliedLast);
  // Scaling the user space lets tests draw in points: at scale 2, a rectangle 4 points wide covers
  // 8 pixels.
  CGContextScaleCTM(context, scale, scale);
  return context;
}

// The 4 x 2 test picture: top row red, green, blue, white; bottom row cyan, magenta, yellow, black.
const std::vector<Pixel> PICTURE{RED, GREEN, BLUE, WHITE, CYAN, MAGENTA, YELLOW, BLACK};

// What an aspect-fitted draw of PICTURE into a square context of `side` pixels must give:
// each picture pixel a block of side/4 pixels, centred vertically, bands above and below clear.
void expect_fitted(const macos_standin::Bitmap& bitmap, std::size_t side) {
  // For a side of 8 the block is 2, so rows 0, 1, 6 and 7 are clear. Pixel (3, 4) maps to picture
  // row (4 - 2) / 2 = 1 and column 3 / 2 = 1, entry 5, which is magenta. The side must be a
  // multiple of 4 for the blocks to come out whole.
  const std::size_t block = side / 4;
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const bool in_band = y < block || y >= side - block;
      const Pixel expected = in_band ? CLEAR : PICTURE[((y - block) / block) * 4 + x / block];
      // ASSERT leaves this helper at the first wrong pixel, so a misplaced picture gives one
      // message per call, not hundreds.
      ASSERT_EQ(bitmap.at(x, y), expected) << "pixel (" << x << ", " << y << ") of " << side;
    }
  }
}

TEST(Drawing, AnAspectFittedPictureLandsWhereCoreGraphicsPutsItAndTheBandsStayClear) {
  const long before = macos_standin::live_objects();
  {
    Image picture{4, PICTURE};
    ASSERT_NE(picture.get(), nullptr);
    // Both rounds use the same point coordinates; the context grows from 8 to 16 pixels a side, so
    // the blocks grow from 2 to 4 pixels.
    for (const CGFloat scale : {1.0, 2.0}) {
      CGContextRef context =
          make_context(static_cast<std::size_t>(8 * scale), static_cast<std::size_t>(8 * scale), scale);
      const CGRect clip = CGContextGetClipBoundingBox(context);
      EXPECT_EQ(clip.size.width, 8) << "the clip box is in points";
      EXPECT_EQ(clip.size.height, 8);
      CGContextClearRect(context, clip);
      // Without interpolation each context pixel takes the colour of one picture pixel, which the
      // exact comparison in expect_fitted depends on.
      CGContextSetInterpolationQuality(context, kCGInterpolationNone);
      // 4:2 fitted into 8 x 8: (0, 2, 8, 4), with the origin at the lower left.
      CGContextDrawImage(context, CGRectMake(0, 2, 8, 4), picture.get());
      expect_fitted(macos_standin::bitmap_of(context), static_cast<std::size_t>(8 * scale));
      CFRelease(context);
    }
  }
  EXPECT_EQ(macos_standin::live_objects(), before) << "the image released its provider, data and colour space";
}

TEST(Drawing, ResamplesBilinearlyAndCopiesExactlyAtOneToOne) {
  Image picture{4, PICTURE};
  CGContextRef context = make_context(8, 8);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextDrawImage(context, CGRectMake(0, 2, 8, 4), picture.get());
  const auto bitmap = macos_standin::bitmap_of(context);
  // Pixel (1, 2) samples a quarter of the way from red's centre to green's.
  EXPECT_EQ(bitmap.at(1, 2), (Pixel{191, 64, 0, 255}));
  EXPECT_EQ(bitmap.at(0, 2), RED) << "clamped at the edge";
  // The row just above the picture stays clear: smoothing does not bleed outside the rectangle.
  EXPECT_EQ(bitmap.at(1, 1), CLEAR);
  CFRelease(context);

  context = make_context(6, 4);
  // Four by two points at scale 1 match the picture pixel for pixel, so each sample falls on a
  // pixel centre and nothing is blended. The offset leaves a margin of one pixel: entry 5 lands at
  // (2, 2).
  CGContextDrawImage(context, CGRectMake(1, 1, 4, 2), picture.get());
  const auto copy = macos_standin::bitmap_of(context);
  for (std::size_t i = 0; i < PICTURE.size(); ++i) EXPECT_EQ(copy.at(1 + i % 4, 1 + i / 4), PICTURE[i]);
  CFRelease(context);
}

TEST(Drawing, CompositesSourceOverInPremultipliedFormAndWeighsCoveredEdges) {
  Image blue{1, {BLUE}};
  Image half_red{1, {Pixel{255, 0, 0, 128}}};
  Image white{1, {WHITE}};
  CGContextRef context = make_context(3, 1);
  CGContextDrawImage(context, CGRectMake(0, 0, 1, 1), blue.get());
  CGContextDrawImage(context, CGRectMake(0, 0, 1, 1), half_red.get());
  // Half the pixel at x = 1.5 to 2.5: each of pixels 1 and 2 half covered.
  CGContextDrawImage(context, CGRectMake(1.5, 0, 1, 1), white.get());
  const auto bitmap = macos_standin::bitmap_of(context);
  // Half red is (128, 0, 0, 128) once premultiplied. It lets through 127/255 of the blue below,
  // which gives 128 red, 127 blue and full alpha.
  EXPECT_EQ(bitmap.at(0, 0), (Pixel{128, 0, 127, 255}));
  // Half coverage scales all four samples of opaque white alike, 255 / 2 rounded to 128, colour as
  // well as alpha.
  EXPECT_EQ(bitmap.at(1, 0), (Pixel{128, 128, 128, 128}));
  EXPECT_EQ(bitmap.at(2, 0), (Pixel{128, 128, 128, 128}));
  // Index 4 is the red sample of the second pixel. Dividing its 128 by the alpha of 128 restores
  // the full 255.
  EXPECT_EQ(macos_standin::straight_rgba(bitmap)[4], 255) << "unpremultiplied for a PNG";
  CFRelease(context);
}

TEST(Drawing, ClearingAndDrawingStayInsideTheClip) {
  Image white{1, {WHITE}};
  CGContextRef context = make_context(8, 8, 2);
  // Four points at scale 2 fill all 8 x 8 pixels, so any pixel cleared later stands out against
  // white.
  CGContextDrawImage(context, CGRectMake(0, 0, 4, 4), white.get());
  CGContextClipToRect(context, CGRectMake(1, 1, 2, 1));
  const CGRect clip = CGContextGetClipBoundingBox(context);
  EXPECT_EQ(clip.origin.x, 1);
  EXPECT_EQ(clip.origin.y, 1);
  EXPECT_EQ(clip.size.width, 2);
  EXPECT_EQ(clip.size.height, 1);
  // Asks for the whole context to be cleared; the clip limits the effect to its own part.
  CGContextClearRect(context, CGRectMake(0, 0, 4, 4));
  const auto bitmap = macos_standin::bitmap_of(context);
  // The clip covers device columns 2 to 5 and, counted from the top, rows 4 and 5.
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      // The clip spans x from 1 to 3 points, doubled to columns 2 up to 6. Its y runs from 1 to 2
      // points above the bottom, pixels 2 to 4 from below, which counted from the top of 8 rows is
      // 4 up to 6.
      const bool cleared = x >= 2 && x < 6 && y >= 4 && y < 6;
      EXPECT_EQ(bitmap.at(x, y), cleared ? CLEAR : WHITE) << x << ", " << y;
    }
  }
  CFRelease(context);
}

TEST(Drawing, AnEmptyRectangleDrawsNothing) {
  Image white{1, {WHITE}};
  CGContextRef context = make_context(2, 2);
  // The origin lies in the middle of the context, so it is the missing size, not the position,
  // that keeps the pixels untouched.
  CGContextDrawImage(context, CGRectMake(1, 1, 0, 0), white.get());
  const auto bitmap = macos_standin::bitmap_of(context);
  for (std::uint8_t sample : bitmap.rgba) EXPECT_EQ(sample, 0);
  CFRelease(context);
}

struct ImageCase {
  const char* name;
  std::size_t width, height, bits_per_component, bits_per_pixel, bytes_per_row;
  CGBitmapInfo info;
  // Size of the data behind the provider, set apart from the row size and height so that a case
  // can make them disagree.
  std::size_t data_bytes;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageCreation : public ::testing::TestWithParam<ImageCase> {};

// Data, provider and colour space are all valid, so a null image can be put down to the dimensions
// or format of the case.
TEST_P(ImageCreation, RefusesWhatItCannotDrawAndMakesNothing) {
  const ImageCase& c = GetParam();
  const std::vector<UInt8> bytes(c.data_bytes, 0x7F);
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  CGImageRef image = CGImageCreate(c.width, c.height, c.bits_per_component, c.bits_per_pixel, c.bytes_per_row, space,
                                   c.info, provider, nullptr, true, kCGRenderingIntentDefault);
  EXPECT_EQ(image, nullptr);
  // This counts all live images, not a difference, so it also relies on earlier tests in the
  // process having released theirs.
  EXPECT_EQ(macos_standin::live_objects("CGImage"), 0);
  CGColorSpaceRelease(space);
  CGDataProviderRelease(provider);
  CFRelease(data);
}

// A 2 x 2 picture at 32 bits needs rows of 8 bytes and 16 bytes in all, so 15 bytes or rows of 7
// fall one short. In the overflow case 8 * SIZE_MAX does not fit in size_t, so the size check must
// not trust a plain product. The 24-bit, alpha-first and byte-order cases have consistent sizes
// and are refused for their format alone.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, ImageCreation,
    ::testing::Values(ImageCase{"TooFewBytes", 2, 2, 8, 32, 8, kCGImageAlphaLast, 15},
                      ImageCase{"RowsShorterThanPixels", 2, 2, 8, 32, 7, kCGImageAlphaLast, 16},
                      ImageCase{"RowTimesHeightOverflows", 2, SIZE_MAX, 8, 32, 8, kCGImageAlphaLast, 16},
                      ImageCase{"ThreeBytesAPixel", 2, 2, 8, 24, 6, kCGImageAlphaNone, 12},
                      ImageCase{"AlphaFirst", 2, 2, 8, 32, 8, kCGImageAlphaFirst, 16},
                      ImageCase{"LittleEndianOrder", 2, 2, 8, 32, 8, kCGImageAlphaLast | (2u << 12), 16},
                      ImageCase{"ZeroWidth", 0, 2, 8, 32, 0, kCGImageAlphaLast, 16}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(CoreFoundation, ValuesKeepWhatTheyWereMadeFromUntilTheirLastRelease) {
  const long before = macos_standin::live_objects();
  const UInt8 pixel[4] = {9, 8, 7, 6};
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, pixel, 4);
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  CGImageRef image =
      CGImageCreate(1, 1, 8, 32, 4, space, kCGImageAlphaLast, provider, nullptr, true, kCGRenderingIntentDefault);
  // One reference is the test's own and the other the provider's.
  EXPECT_EQ(CFGetRetainCount(data), 2);
  CFRelease(data);
  CGDataProviderRelease(provider);
  CGColorSpaceRelease(space);
  // The test has let go of three of the four, and they survive because the image still needs them,
  // the data by way of the provider.
  EXPECT_EQ(macos_standin::live_objects(), before + 4) << "data, provider, space and image";
  // The image now has two references. CGImageRelease and CFRelease act on the same count, so the
  // first leaves it readable and the second frees it together with all it was made from.
  CFRetain(image);
  CGImageRelease(image);
  EXPECT_EQ(CGImageGetWidth(image), 1u);
  CFRelease(image);
  EXPECT_EQ(macos_standin::live_objects(), before);
}

}  // namespace
