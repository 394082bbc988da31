// The stand-in's C surface: the Objective-C runtime, the blocks runtime, the
// parts of Foundation, Quick Look, UniformTypeIdentifiers, Core Foundation and
// Core Graphics that the Quick Look extensions call, with macOS's names, types
// and calling conventions (x86-64). The glue includes it through
// <brindlewick_platform/platform.hpp>, never directly; the stand-in itself
// stands below that seam and knows nothing of it.
#pragma once

#include <Block.h>  // _Block_copy, _Block_release (defined by the stand-in)

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Objective-C runtime -------------------------------------------------

struct objc_object;
struct objc_class;
struct objc_selector;
struct objc_method;

/// An object reference; every object of the stand-in starts with its class.
typedef struct objc_object* id;
/// A class (or metaclass) of the runtime.
typedef struct objc_class* Class;
/// An interned method name.
typedef struct objc_selector* SEL;
/// A method implementation; cast to the method's exact function type before calling.
typedef void (*IMP)(void);
/// A method of a class: its selector, implementation and type encoding.
typedef struct objc_method* Method;
/// A protocol is an object, as in plain C and C++ code on macOS.
typedef struct objc_object Protocol;
/// The runtime's boolean, a signed char as on x86-64 macOS.
typedef signed char BOOL;

/// Looks a registered class up by name; nil if none is registered under it.
Class objc_getClass(const char* name);
/// Makes a new class and its metaclass under `superclass`; nil when the name is taken.
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
/// Makes a class made by objc_allocateClassPair usable (instances can be allocated).
void objc_registerClassPair(Class cls);
/// Destroys a class made by objc_allocateClassPair that has no instances.
void objc_disposeClassPair(Class cls);
/// Looks a protocol up by name; nil when the runtime does not know it.
Protocol* objc_getProtocol(const char* name);
/// Adds a protocol to a class; NO if the class already conforms to it.
BOOL class_addProtocol(Class cls, Protocol* protocol);
/// Whether the class itself (not its superclasses) was given the protocol.
BOOL class_conformsToProtocol(Class cls, Protocol* protocol);
/// The class's own protocols in the order they were added; free() the array.
Protocol** class_copyProtocolList(Class cls, unsigned int* outCount);
/// The protocol's name.
const char* protocol_getName(Protocol* protocol);
/// Adds a method to a class; NO when the class itself already has the selector.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
/// The instance method for `name`, looked up through the superclasses; NULL if none.
Method class_getInstanceMethod(Class cls, SEL name);
/// The class method for `name`, looked up through the metaclasses; NULL if none.
Method class_getClassMethod(Class cls, SEL name);
/// The method's implementation.
IMP method_getImplementation(Method method);
/// The method's type encoding, as given to class_addMethod.
const char* method_getTypeEncoding(Method method);
/// The implementation that a message `name` to an instance of `cls` runs, through
/// the superclasses; for an unknown selector a function that reports it and aborts.
IMP class_getMethodImplementation(Class cls, SEL name);
/// Whether instances of `cls` respond to `sel`.
BOOL class_respondsToSelector(Class cls, SEL sel);
/// The class's name.
const char* class_getName(Class cls);
/// The class's superclass; nil for a root class.
Class class_getSuperclass(Class cls);
/// Whether `cls` is a metaclass.
BOOL class_isMetaClass(Class cls);
/// Interns a method name: the same name always gives the same selector.
SEL sel_registerName(const char* str);
/// The selector's name.
const char* sel_getName(SEL sel);
/// The class of an object (the metaclass of a class); nil for nil.
Class object_getClass(id obj);
/// The name of the object's class.
const char* object_getClassName(id obj);

/// Takes a reference to `obj` and returns it; nil-safe.
id objc_retain(id obj);
/// Drops a reference; the last one deallocates the object. Nil-safe.
void objc_release(id obj);
/// Hands a reference to the innermost autorelease pool of the calling thread.
id objc_autorelease(id obj);
/// Autoreleases a result that a method returns without ownership.
id objc_autoreleaseReturnValue(id obj);
/// Takes a reference to a result returned by objc_autoreleaseReturnValue.
id objc_retainAutoreleasedReturnValue(id obj);
/// Opens an autorelease pool on the calling thread.
void* objc_autoreleasePoolPush(void);
/// Closes the pool opened by the matching push, releasing what it holds.
void objc_autoreleasePoolPop(void* context);

// ---- Foundation ----------------------------------------------------------

/// Foundation's signed integer, 64 bits.
typedef long NSInteger;
/// Foundation's unsigned integer, 64 bits.
typedef unsigned long NSUInteger;
/// A string encoding constant.
typedef NSUInteger NSStringEncoding;

/// The userInfo key of an error's localized description (an NSString).
extern id const NSLocalizedDescriptionKey;
/// The app-extension entry point: serves the requests of its command line (see the README).
int NSExtensionMain(int argc, char* argv[]);
/// The process's argument count, as the process started.
int* _NSGetArgc(void);
/// The process's argument vector, as the process started.
char*** _NSGetArgv(void);

// ---- UniformTypeIdentifiers ----------------------------------------------

/// The type of PNG images ("public.png"), a UTType.
extern id const UTTypePNG;

// ---- Core Foundation -----------------------------------------------------

/// Any Core Foundation value.
typedef const void* CFTypeRef;
/// Core Foundation's signed size type.
typedef long CFIndex;
/// A byte.
typedef unsigned char UInt8;
/// A memory allocator; only the default (NULL) is used.
typedef const struct __CFAllocator* CFAllocatorRef;
/// An immutable byte buffer.
typedef const struct __CFData* CFDataRef;
/// A string; only constants such as kCGColorSpaceSRGB exist.
typedef const struct __CFString* CFStringRef;

/// The default allocator (NULL, as on macOS).
extern const CFAllocatorRef kCFAllocatorDefault;
/// An immutable copy of `length` bytes; NULL for a negative length.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
/// The bytes of a data value.
const UInt8* CFDataGetBytePtr(CFDataRef data);
/// The length of a data value.
CFIndex CFDataGetLength(CFDataRef data);
/// Takes a reference to a Core Foundation value and returns it.
CFTypeRef CFRetain(CFTypeRef value);
/// Drops a reference; the last one frees the value. NULL aborts, as on macOS.
void CFRelease(CFTypeRef value);
/// The value's reference count.
CFIndex CFGetRetainCount(CFTypeRef value);

// ---- Core Graphics -------------------------------------------------------

/// Core Graphics' floating-point type, a double.
typedef double CGFloat;
/// A point; in user space the origin is at the lower left and y grows upwards.
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
/// A size.
struct CGSize {
  CGFloat width;
  CGFloat height;
};
/// A rectangle: its origin (lower-left corner) and its size.
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGPoint CGPoint;
typedef struct CGSize CGSize;
typedef struct CGRect CGRect;

/// A source of an image's bytes.
typedef struct CGDataProvider* CGDataProviderRef;
/// A colour space; only sRGB exists.
typedef struct CGColorSpace* CGColorSpaceRef;
/// An immutable picture.
typedef struct CGImage* CGImageRef;
/// A drawing destination; here always a bitmap.
typedef struct CGContext* CGContextRef;
/// Pixel layout flags of an image or bitmap context: alpha info and byte order.
typedef uint32_t CGBitmapInfo;

/// Where the alpha channel is and whether colours are premultiplied by it.
enum CGImageAlphaInfo : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
};
/// The parts of CGBitmapInfo: alpha info and byte order.
enum : uint32_t {
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderMask = 0x7000,
  kCGBitmapByteOrderDefault = 0,
  kCGBitmapByteOrder32Big = 4u << 12,
};
/// How images are resampled when drawn.
enum CGInterpolationQuality : int32_t {
  kCGInterpolationDefault = 0,
  kCGInterpolationNone = 1,
  kCGInterpolationLow = 2,
  kCGInterpolationMedium = 4,
  kCGInterpolationHigh = 3,
};
/// How colours outside a colour space's gamut are mapped.
enum CGColorRenderingIntent : int32_t {
  kCGRenderingIntentDefault = 0,
  kCGRenderingIntentAbsoluteColorimetric = 1,
  kCGRenderingIntentRelativeColorimetric = 2,
  kCGRenderingIntentPerceptual = 3,
  kCGRenderingIntentSaturation = 4,
};

/// The name of the sRGB colour space.
extern const CFStringRef kCGColorSpaceSRGB;

/// A data provider over `data`, keeping its own reference to it.
CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
/// CFRelease for a data provider; NULL-safe.
void CGDataProviderRelease(CGDataProviderRef provider);
/// A colour space by name; only kCGColorSpaceSRGB is known.
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
/// CFRelease for a colour space; NULL-safe.
void CGColorSpaceRelease(CGColorSpaceRef space);
/// An image over the provider's bytes, keeping references to the provider and the
/// colour space. Only 8 bits per component, 32 bits per pixel, RGBA byte order
/// (kCGImageAlphaLast, kCGImageAlphaPremultipliedLast, kCGImageAlphaNoneSkipLast)
/// are supported; anything else, or too few bytes, gives NULL.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                         CGColorSpaceRef space, CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                         const CGFloat* decode, bool shouldInterpolate, CGColorRenderingIntent intent);
/// CFRelease for an image; NULL-safe.
void CGImageRelease(CGImageRef image);
/// The image's width in pixels.
size_t CGImageGetWidth(CGImageRef image);
/// The image's height in pixels.
size_t CGImageGetHeight(CGImageRef image);

/// A bitmap context of premultiplied RGBA pixels (8 bits per component, 4 bytes per
/// pixel, kCGImageAlphaPremultipliedLast), over `data` or, if NULL, its own zeroed
/// buffer; row 0 of the bitmap is the top of the picture. NULL for other layouts.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo);
/// The context's pixels.
void* CGBitmapContextGetData(CGContextRef context);
/// The context's width in pixels.
size_t CGBitmapContextGetWidth(CGContextRef context);
/// The context's height in pixels.
size_t CGBitmapContextGetHeight(CGContextRef context);
/// The context's row stride in bytes.
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
/// CFRelease for a context; NULL-safe.
void CGContextRelease(CGContextRef context);
/// Scales user space, as Quick Look does for a display's scale factor.
void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy);
/// Moves the origin of user space.
void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty);
/// Narrows the clip to `rect` (user space).
void CGContextClipToRect(CGContextRef context, CGRect rect);
/// The clip's bounding box in user space.
CGRect CGContextGetClipBoundingBox(CGContextRef context);
/// Makes the pixels of `rect` (within the clip) transparent black.
void CGContextClearRect(CGContextRef context, CGRect rect);
/// Sets how images are resampled when drawn.
void CGContextSetInterpolationQuality(CGContextRef context, CGInterpolationQuality quality);
/// How images are resampled when drawn.
CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef context);
/// Draws the image upright, resampled into `rect`, composited source-over (within the clip).
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

}  // extern "C"

/// The boolean constants; macros on macOS, constants here.
inline constexpr BOOL YES = 1;
inline constexpr BOOL NO = 0;
/// The nil object.
inline constexpr std::nullptr_t nil = nullptr;
/// UTF-8, the only encoding the stand-in's NSString knows.
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;

/// A point, as Core Graphics' inline helper makes it.
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
/// A size, as Core Graphics' inline helper makes it.
inline CGSize CGSizeMake(CGFloat width, CGFloat height) { return CGSize{width, height}; }
/// A rectangle, as Core Graphics' inline helper makes it.
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return CGRect{CGPoint{x, y}, CGSize{width, height}};
}
