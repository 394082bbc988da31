// Core Foundation values and Core Graphics: data, data providers, the sRGB
// colour space, images, and bitmap contexts that really draw.
#include "internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace macos_standin::detail {
namespace {

/// The largest side of a bitmap context, in pixels (inclusive).
constexpr std::size_t MAX_BITMAP_SIDE = 32768;

/// Every Core Foundation value starts with this (the primary base, at offset 0).
struct CFBase {
  // Starts at 1: whoever creates the value owns that reference and must release it.
  std::atomic<long> refs{1};
  // The counter of living values of this kind. It stays null for a value not built by make_value,
  // such as srgb_name.
  std::atomic<long>* live = nullptr;
  CFBase() = default;
  CFBase(const CFBase&) = delete;
  CFBase& operator=(const CFBase&) = delete;
  // Virtual so that CFRelease can delete through the base and still run the derived destructor,
  // and so that checked can use dynamic_cast.
  virtual ~CFBase() {
    if (live != nullptr) live->fetch_sub(1, std::memory_order_relaxed);
  }
};

// The increment here is matched by the decrement in ~CFBase, so the counter must outlive the
// value.
template <class T>
T* make_value(std::string_view kind) {
  auto* value = new T{};
  value->live = &live_counter(kind);
  value->live->fetch_add(1, std::memory_order_relaxed);
  return value;
}

// No pointer adjustment happens when casting from void*, so this is right only while CFBase sits
// at offset 0 of the concrete type.
CFBase* base_of(CFTypeRef value) { return reinterpret_cast<CFBase*>(const_cast<void*>(value)); }

// Makes passing NULL or the wrong kind of value a fatal error that names the function, instead of
// a misread of memory.
template <class T>
T* checked(CFTypeRef value, const char* function) {
  auto* typed = value != nullptr ? dynamic_cast<T*>(base_of(value)) : nullptr;
  if (typed == nullptr) fatal(std::string{function} + " given a value of another type, or NULL");
  return typed;
}

}  // namespace
}  // namespace macos_standin::detail

using macos_standin::detail::CFBase;

struct __CFData : CFBase {
  std::vector<UInt8> bytes;
};

struct __CFString : CFBase {
  // A view that owns nothing, so it has to refer to storage that outlives the string, such as a
  // literal.
  std::string_view text;
};

struct CGDataProvider : CFBase {
  CFDataRef data = nullptr;
  // CFRelease is fatal on NULL, so data must be set before a provider can be destroyed; its
  // creator does so right after construction.
  ~CGDataProvider() override { CFRelease(data); }
};

struct CGColorSpace : CFBase {};

// Holds one reference each to its provider and colour space. The pixels stay in the provider's
// data and are read at drawing time.
struct CGImage : CFBase {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytes_per_row = 0;
  // CGImageCreate lets through three alpha kinds, and texel relies on that when it treats the
  // default case as premultiplied.
  std::uint32_t alpha = 0;
  bool interpolate = true;
  CGDataProviderRef provider = nullptr;
  CGColorSpaceRef space = nullptr;
  ~CGImage() override {
    CFRelease(provider);
    CGColorSpaceRelease(space);
  }
};

namespace macos_standin::detail {
namespace {

/// An axis-aligned box in device space (pixels, origin at the lower left, y up).
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Written as negated comparisons so that a NaN side also counts as empty.
  bool empty() const { return !(x1 > x0) || !(y1 > y0); }
  // Boxes that don't touch give a result with x1 below x0, which empty() reports; callers test
  // that before using the box.
  Box intersect(const Box& o) const {
    return Box{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// Turns negative sizes into positive ones over the same area: x 10 with width -4 becomes x 6 with
// width 4. The origin has to move before the sign is flipped.
CGRect standardized(CGRect r) {
  if (r.size.width < 0) r.origin.x += r.size.width, r.size.width = -r.size.width;
  if (r.size.height < 0) r.origin.y += r.size.height, r.size.height = -r.size.height;
  return r;
}

// The length shared by two intervals: [2, 3] and [2.25, 5] share 0.75. Disjoint intervals give 0
// rather than a negative length.
double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// Rounds half up, as lround does for these non-negative values, without its cost.
std::uint8_t to_sample(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

/// A pixel column or row that a box covers: its index, how much of it is
/// covered, and the centre of the covered part in device space.
struct Span {
  std::size_t index;
  double coverage;
  double centre;
};

}  // namespace
}  // namespace macos_standin::detail

struct CGContext : CFBase {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytes_per_row = 0;
  // Points either into own or at the caller's buffer. The destructor does not free a caller's
  // buffer, which must outlive the context.
  std::uint8_t* pixels = nullptr;
  // Filled only when the caller gives no buffer. Resizing it later would leave pixels dangling.
  std::vector<std::uint8_t> own;
  CGColorSpaceRef space = nullptr;
  // User space to device space: device = scale * user + translation, per axis.
  double sx = 1, sy = 1, tx = 0, ty = 0;
  // Kept in device space. It starts as the whole bitmap and can only shrink, which keeps the
  // pixels that drawing touches inside the buffer.
  macos_standin::detail::Box clip;
  CGInterpolationQuality quality = kCGInterpolationDefault;
  ~CGContext() override { CGColorSpaceRelease(space); }

  // A negative scale flips an axis, so the corners are put back in order. With sy -1 and ty 100,
  // the range 10 to 30 maps to 90 and 70, and is returned as 70 to 90.
  macos_standin::detail::Box to_device(CGRect rect) const {
    const CGRect r = macos_standin::detail::standardized(rect);
    double x0 = sx * r.origin.x + tx, x1 = sx * (r.origin.x + r.size.width) + tx;
    double y0 = sy * r.origin.y + ty, y1 = sy * (r.origin.y + r.size.height) + ty;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    return {x0, y0, x1, y1};
  }

  // The columns that [x0, x1] covers; a column's device x runs from its index to the next.
  std::vector<macos_standin::detail::Span> columns(double x0, double x1) const {
    std::vector<macos_standin::detail::Span> spans;
    // Clamped while still a double, because converting a negative double to an unsigned type is
    // undefined.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(x0)));
    const auto end = static_cast<std::size_t>(std::clamp(std::ceil(x1), 0.0, static_cast<double>(width)));
    for (std::size_t col = first; col < end; ++col) {
      const double left = static_cast<double>(col);
      const double covered = macos_standin::detail::overlap(left, left + 1, x0, x1);
      // For x0 1.25 and x1 3, column 1 gets coverage 0.75 with centre 1.625, and column 2 gets
      // coverage 1 with centre 2.5.
      if (covered > 0) spans.push_back({col, covered, (std::max(left, x0) + std::min(left + 1, x1)) * 0.5});
    }
    return spans;
  }

  // The rows that [y0, y1] covers; row 0 is the top, so row r runs from height - r - 1 up to height - r.
  std::vector<macos_standin::detail::Span> rows(double y0, double y1) const {
    std::vector<macos_standin::detail::Span> spans;
    const double h = static_cast<double>(height);
    // The flip makes the upper edge y1 decide the first row. With height 10 and y from 7.5 to 10,
    // rows 0 and 1 are fully covered, and row 2 is half covered with centre 7.75.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(h - y1)));
    const auto end = static_cast<std::size_t>(std::clamp(std::ceil(h - y0), 0.0, h));
    for (std::size_t row = first; row < end; ++row) {
      const double top = h - static_cast<double>(row);
      const double covered = macos_standin::detail::overlap(top - 1, top, y0, y1);
      if (covered > 0) spans.push_back({row, covered, (std::max(top - 1, y0) + std::min(top, y1)) * 0.5});
    }
    return spans;
  }

  // Does no bounds check; the indexes have to come from columns and rows. A pixel takes 4 bytes,
  // and bytes_per_row may include padding.
  std::uint8_t* pixel(std::size_t col, std::size_t row) const { return pixels + row * bytes_per_row + col * 4; }
};

namespace macos_standin::detail {
namespace {

// Defined ahead of kCGColorSpaceSRGB because that initializer writes to it, and statics in one
// file are initialized in order of definition.
__CFString srgb_name;

// Premultiplied samples of texel (x, y) of an image, y counted from the top row.
std::array<double, 4> texel(const CGImage& image, const UInt8* bytes, std::size_t x, std::size_t y) {
  const UInt8* p = bytes + y * image.bytes_per_row + x * 4;
  std::array<double, 4> v{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
  switch (image.alpha) {
    case kCGImageAlphaLast:
      // Straight alpha is multiplied in here: a sample of 200 with alpha 128 becomes about 100.4.
      // Blending premultiplied values keeps the colour of transparent texels from bleeding into
      // edges.
      for (std::size_t i = 0; i < 3; ++i) v[i] = v[i] * v[3] / 255.0;
      break;
    // The fourth byte is padding in this layout, so its value is ignored and the texel counts as
    // opaque.
    case kCGImageAlphaNoneSkipLast: v[3] = 255; break;
    default:  // premultiplied already
      break;
  }
  return v;
}

// Both accepted orders put the bytes in memory as red, green, blue, alpha when alpha is last,
// which is how texel and the drawing loops index them.
bool rgba_layout(CGBitmapInfo info) {
  const std::uint32_t order = info & kCGBitmapByteOrderMask;
  return order == kCGBitmapByteOrderDefault || order == kCGBitmapByteOrder32Big;
}

}  // namespace
}  // namespace macos_standin::detail

using namespace macos_standin::detail;
using macos_standin::Fault;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFStringRef kCGColorSpaceSRGB = [] {
  srgb_name.text = "kCGColorSpaceSRGB";
  srgb_name.refs = std::numeric_limits<long>::max() / 2;  // a constant: never freed
  return &srgb_name;
}();

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (should_fail(Fault::CFDataCreate)) return nullptr;
  // Zero length with NULL bytes is allowed and gives an empty value. Otherwise the bytes are
  // copied, so the caller keeps its own buffer.
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  auto* data = make_value<__CFData>("CFData");
  data->bytes.assign(bytes, bytes + length);
  return data;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) { return checked<__CFData>(data, "CFDataGetBytePtr")->bytes.data(); }

CFIndex CFDataGetLength(CFDataRef data) {
  return static_cast<CFIndex>(checked<__CFData>(data, "CFDataGetLength")->bytes.size());
}

CFTypeRef CFRetain(CFTypeRef value) {
  if (value == nullptr) fatal("CFRetain given NULL");
  // Relaxed order is enough, as the caller already holds a reference that keeps the value alive.
  base_of(value)->refs.fetch_add(1, std::memory_order_relaxed);
  return value;
}

void CFRelease(CFTypeRef value) {
  if (value == nullptr) fatal("CFRelease given NULL");
  CFBase* base = base_of(value);
  // Acquire and release order makes the other owners' earlier writes visible to the thread that
  // goes on to delete the value.
  const long before = base->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete base;
  } else if (before <= 0) {
    fatal("over-release of a Core Foundation value");
  }
}

CFIndex CFGetRetainCount(CFTypeRef value) {
  if (value == nullptr) fatal("CFGetRetainCount given NULL");
  return base_of(value)->refs.load();
}

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
  if (should_fail(Fault::CGDataProviderCreateWithCFData) || data == nullptr) return nullptr;
  auto* provider = make_value<CGDataProvider>("CGDataProvider");
  // The provider takes its own reference, so the caller may release data straight away.
  provider->data = static_cast<CFDataRef>(CFRetain(data));
  return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) {
  if (provider != nullptr) CFRelease(provider);
}

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
  if (should_fail(Fault::CGColorSpaceCreateWithName) || name == nullptr) return nullptr;
  // Names are compared by text, not by pointer, and sRGB is the one space that can be created.
  if (checked<__CFString>(name, "CGColorSpaceCreateWithName")->text != srgb_name.text) return nullptr;
  return make_value<CGColorSpace>("CGColorSpace");
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space != nullptr) CFRelease(space);
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                         CGColorSpaceRef space, CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                         const CGFloat* decode, bool shouldInterpolate, CGColorRenderingIntent) {
  if (should_fail(Fault::CGImageCreate)) return nullptr;
  const std::uint32_t alpha = bitmapInfo & kCGBitmapAlphaInfoMask;
  const bool supported =
      bitsPerComponent == 8 && bitsPerPixel == 32 && rgba_layout(bitmapInfo) &&
      (alpha == kCGImageAlphaLast || alpha == kCGImageAlphaPremultipliedLast || alpha == kCGImageAlphaNoneSkipLast) &&
      decode == nullptr;
  // Ruling out a zero height here is also what keeps height - 1 below from wrapping.
  if (!supported || width == 0 || height == 0 || space == nullptr || provider == nullptr) return nullptr;
  // The provider must hold every row up to the last pixel; sizes are checked for overflow.
  std::size_t row_bytes = 0, before_last = 0, needed = 0;
  // The last row needs only its pixels, not a full stride. Width 10, height 3 and 64 bytes per row
  // need 64 * 2 + 40 = 168 bytes.
  if (__builtin_mul_overflow(width, std::size_t{4}, &row_bytes) || bytesPerRow < row_bytes ||
      __builtin_mul_overflow(bytesPerRow, height - 1, &before_last) ||
      __builtin_add_overflow(before_last, row_bytes, &needed)) {
    return nullptr;
  }
  const auto* data = checked<CGDataProvider>(provider, "CGImageCreate");
  // Checked once here, because texel reads the bytes with no bounds check of its own.
  if (checked<__CFData>(data->data, "CGImageCreate")->bytes.size() < needed) return nullptr;
  auto* image = make_value<CGImage>("CGImage");
  image->width = width;
  image->height = height;
  image->bytes_per_row = bytesPerRow;
  image->alpha = alpha;
  image->interpolate = shouldInterpolate;
  // References are taken only after the last early return, so a refused image leaves the counts of
  // provider and space unchanged.
  image->provider = static_cast<CGDataProviderRef>(const_cast<void*>(CFRetain(provider)));
  image->space = static_cast<CGColorSpaceRef>(const_cast<void*>(CFRetain(space)));
  return image;
}

void CGImageRelease(CGImageRef image) {
  if (image != nullptr) CFRelease(image);
}

size_t CGImageGetWidth(CGImageRef image) { return image != nullptr ? image->width : 0; }

size_t CGImageGetHeight(CGImageRef image) { return image != nullptr ? image->height : 0; }

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo) {
  // The drawing code writes premultiplied 8-bit RGBA, so other layouts are refused rather than
  // converted.
  if (bitsPerComponent != 8 || (bitmapInfo & kCGBitmapAlphaInfoMask) != kCGImageAlphaPremultipliedLast ||
      !rgba_layout(bitmapInfo)) {
    return nullptr;
  }
  // The limit on the sides also keeps width * 4 small, at most 131072, so the stride checks below
  // cannot overflow.
  if (width == 0 || height == 0 || width > MAX_BITMAP_SIDE || height > MAX_BITMAP_SIDE) return nullptr;
  // Zero asks for tightly packed rows.
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
  auto* context = make_value<CGContext>("CGContext");
  context->width = width;
  context->height = height;
  context->bytes_per_row = bytesPerRow;
  if (data == nullptr) {
    // A context with its own memory starts fully transparent; a caller's buffer keeps whatever it
    // already holds.
    context->own.assign(bytesPerRow * height, 0);
    context->pixels = context->own.data();
  } else {
    context->pixels = static_cast<std::uint8_t*>(data);
  }
  if (space != nullptr) context->space = static_cast<CGColorSpaceRef>(const_cast<void*>(CFRetain(space)));
  context->clip = Box{0, 0, static_cast<double>(width), static_cast<double>(height)};
  return context;
}

void* CGBitmapContextGetData(CGContextRef context) {
  return checked<CGContext>(context, "CGBitmapContextGetData")->pixels;
}

size_t CGBitmapContextGetWidth(CGContextRef context) {
  return checked<CGContext>(context, "CGBitmapContextGetWidth")->width;
}

size_t CGBitmapContextGetHeight(CGContextRef context) {
  return checked<CGContext>(context, "CGBitmapContextGetHeight")->height;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef context) {
  return checked<CGContext>(context, "CGBitmapContextGetBytesPerRow")->bytes_per_row;
}

void CGContextRelease(CGContextRef context) {
  if (context != nullptr) CFRelease(context);
}

// Leaves the translation alone: the new scale applies to user coordinates before the existing
// mapping, so the origin stays where it was.
void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy) {
  auto* c = checked<CGContext>(context, "CGContextScaleCTM");
  c->sx *= sx;
  c->sy *= sy;
}

void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty) {
  auto* c = checked<CGContext>(context, "CGContextTranslateCTM");
  // The offset is in current user units, so the order of calls matters. Scaling by 2 and then
  // translating by 5 moves 10 pixels; the other way round moves 5.
  c->tx += c->sx * tx;
  c->ty += c->sy * ty;
}

void CGContextClipToRect(CGContextRef context, CGRect rect) {
  auto* c = checked<CGContext>(context, "CGContextClipToRect");
  // Converted to device space at once, so later changes to the scale or translation don't move the
  // clip. Nothing here widens it again.
  c->clip = c->clip.intersect(c->to_device(rect));
}

CGRect CGContextGetClipBoundingBox(CGContextRef context) {
  auto* c = checked<CGContext>(context, "CGContextGetClipBoundingBox");
  Box box = c->clip;
  // An empty clip may have its edges reversed; collapsing it to a point gives a zero-sized
  // rectangle instead of one with a false area.
  if (box.empty()) box.x1 = box.x0, box.y1 = box.y0;
  double x0 = (box.x0 - c->tx) / c->sx, x1 = (box.x1 - c->tx) / c->sx;
  double y0 = (box.y0 - c->ty) / c->sy, y1 = (box.y1 - c->ty) / c->sy;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

void CGContextClearRect(CGContextRef context, CGRect rect) {
  auto* c = checked<CGContext>(context, "CGContextClearRect");
  const Box box = c->to_device(rect).intersect(c->clip);
  if (box.empty()) return;
  const auto columns = c->columns(box.x0, box.x1);
  for (const Span& row : c->rows(box.y0, box.y1)) {
    for (const Span& col : columns) {
      std::uint8_t* p = c->pixel(col.index, row.index);
      // A partly covered pixel is faded in proportion: coverage 0.25 keeps 0.75, so a sample of
      // 200 becomes 150. Full coverage leaves all four samples, alpha included, at 0.
      const double keep = 1 - row.coverage * col.coverage;
      for (std::size_t i = 0; i < 4; ++i) p[i] = to_sample(p[i] * keep);
    }
  }
}

void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality) {
  checked<CGContext>(context, "CGContextSetInterpolationQuality")->quality = quality;
}

CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef context) {
  return checked<CGContext>(context, "CGContextGetInterpolationQuality")->quality;
}

// Maps the covered destination pixels back into the image, samples it there and blends the result
// over what is already drawn. The clip limits which pixels are written but does not shift or
// rescale the image.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
  auto* c = checked<CGContext>(context, "CGContextDrawImage");
  const auto* img = checked<CGImage>(image, "CGContextDrawImage");
  const CGRect r = standardized(rect);
  // The negated comparisons also turn away NaN sizes, and a size of zero would be divided by
  // below.
  if (!(r.size.width > 0) || !(r.size.height > 0) || !std::isfinite(r.size.width) || !std::isfinite(r.size.height)) {
    return;
  }
  const Box box = c->to_device(r).intersect(c->clip);
  if (box.empty()) return;
  const UInt8* bytes = CFDataGetBytePtr(img->provider->data);
  // Smoothing takes both the image's flag and the context's setting. Quality levels other than
  // none all draw alike.
  const bool smooth = img->interpolate && c->quality != kCGInterpolationNone;

  // Where each covered column and row samples the image: back to user space,
  // then to image coordinates with row 0 at the rectangle's top. Bilinear taps
  // lie between the two nearest texel centres (at i + 0.5); nearest takes one.
  struct Tap {
    std::size_t a, b;
    double weight;  // of b
  };
  auto tap = [smooth](double coordinate, std::size_t n) {
    const auto clamp_index = [n](double i) {
      // Clamped as a double before the cast, so positions outside the image repeat its edge texels
      // instead of reading out of bounds.
      return static_cast<std::size_t>(std::clamp(i, 0.0, static_cast<double>(n - 1)));
    };
    if (!smooth) {
      const std::size_t i = clamp_index(std::floor(coordinate));
      return Tap{i, i, 0};
    }
    const double f = coordinate - 0.5;
    const double base = std::floor(f);
    // Coordinate 2.25 among 4 texels gives f 1.75, so texels 1 and 2 with weight 0.75 on the
    // second. At 0.25 both indexes clamp to 0 and the weight no longer matters.
    return Tap{clamp_index(base), clamp_index(base + 1), f - base};
  };
  const auto columns = c->columns(box.x0, box.x1);
  const auto rows = c->rows(box.y0, box.y1);
  // With scale and translation alone, a column's sample position does not depend on the row, so
  // the taps are worked out once per axis and reused for all pixels.
  std::vector<Tap> across, down;
  for (const Span& col : columns) {
    // Uses the centre of the covered part, not of the pixel, so an edge pixel samples the piece of
    // the image that really lies on it.
    const double ux = (col.centre - c->tx) / c->sx;
    across.push_back(tap((ux - r.origin.x) / r.size.width * static_cast<double>(img->width), img->width));
  }
  for (const Span& row : rows) {
    const double uy = (row.centre - c->ty) / c->sy;
    down.push_back(
        tap((r.origin.y + r.size.height - uy) / r.size.height * static_cast<double>(img->height), img->height));
  }

  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Tap& y = down[k];
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const Tap& x = across[j];
      const auto t00 = texel(*img, bytes, x.a, y.a), t10 = texel(*img, bytes, x.b, y.a);
      const auto t01 = texel(*img, bytes, x.a, y.b), t11 = texel(*img, bytes, x.b, y.b);
      const double coverage = rows[k].coverage * columns[j].coverage;
      std::array<double, 4> source{};
      for (std::size_t i = 0; i < 4; ++i) {
        const double upper = t00[i] + (t10[i] - t00[i]) * x.weight;
        const double lower = t01[i] + (t11[i] - t01[i]) * x.weight;
        // Coverage scales alpha along with the colours, so a half covered pixel blends as if the
        // image were half as opaque there.
        source[i] = (upper + (lower - upper) * y.weight) * coverage;
      }
      // Source over, premultiplied: what shows through is the destination times (1 - source alpha).
      std::uint8_t* p = c->pixel(columns[j].index, rows[k].index);
      const double keep = 1 - source[3] / 255.0;
      // Colour 100 with alpha 128 over a sample of 200: keep is about 0.498, and 100 + 99.6 rounds
      // to 200.
      for (std::size_t i = 0; i < 4; ++i) p[i] = to_sample(source[i] + p[i] * keep);
    }
  }
}

}  // extern "C"

namespace macos_standin {

// Returns a packed copy with the top row first and the samples still premultiplied; later drawing
// does not change it.
Bitmap bitmap_of(CGContextRef context) {
  auto* c = checked<CGContext>(context, "bitmap_of");
  Bitmap bitmap;
  bitmap.width = c->width;
  bitmap.height = c->height;
  bitmap.rgba.resize(c->width * c->height * 4);
  for (std::size_t row = 0; row < c->height; ++row) {
    // Copied row by row because the context's stride may be wider than the pixels, and the padding
    // must not end up in the result.
    std::memcpy(bitmap.rgba.data() + row * c->width * 4, c->pixels + row * c->bytes_per_row, c->width * 4);
  }
  return bitmap;
}

std::vector<std::uint8_t> straight_rgba(const Bitmap& bitmap) {
  std::vector<std::uint8_t> out(bitmap.rgba.size());
  for (std::size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) {
    const std::uint8_t a = bitmap.rgba[i + 3];
    // Leaves the pixel at zero, as a fully transparent one has no colour to recover and would
    // divide by zero.
    if (a == 0) continue;
    // Undoes the premultiplication: 64 with alpha 128 gives 127.5, rounded to 128. The clamp in
    // to_sample holds a colour larger than its alpha at 255.
    for (std::size_t k = 0; k < 3; ++k) out[i + k] = to_sample(bitmap.rgba[i + k] * 255.0 / a);
    out[i + 3] = a;
  }
  return out;
}

}  // namespace macos_standin
