// The Objective-C runtime as the glue uses it: class registration and its
// refusals, method lookup through superclasses, typed sends, reference counts
// and autorelease pools, and the choice of loaded framework classes.
#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::send;

// Exercises the runtime functions on classes made during the test: allocate a pair, add methods,
// register it, send messages, and compare what comes back. The small implementations return values
// that tell which of them ran. The fixture resets the runtime before and after each of its tests,
// so a class name used in one is free in the next. Tests that count live objects take the count
// first and release all they made before comparing.
SEL sel(const char* name) { return sel_registerName(name); }

// A method implementation of the shape the glue registers: (receiver, selector, request, handler).
NSInteger answer_request(id, SEL, id request, NSInteger offset) {
  // Depends on both arguments, so a wrong result shows that one was lost on the way: "twelve
  // bytes" has 12 characters, and with offset 30 the answer is 42.
  return static_cast<NSInteger>(macos_standin::string_value(request).size()) + offset;
}
// A length plus an offset of zero or more can never be -1, so this value identifies the overriding
// method.
NSInteger answer_other(id, SEL, id, NSInteger) { return -1; }
// Returns a struct by value, to check that a typed send carries more than integers and pointers.
CGSize size_of(id, SEL) { return CGSize{3, 4}; }

class RuntimeTest : public ::testing::Test {
protected:
  void SetUp() override { macos_standin::reset_runtime(); }
  // Resets afterwards as well, so that tests outside this fixture do not meet classes left over
  // from it.
  void TearDown() override { macos_standin::reset_runtime(); }
};

TEST_F(RuntimeTest, RegistersAClassSendsItARequestAndLeavesNothingAlive) {
  const long before = macos_standin::live_objects();
  Class cls = objc_allocateClassPair(objc_getClass("QLThumbnailProvider"), "BWTestProvider", 0);
  ASSERT_NE(cls, nullptr);
  // The type string reads: returns a 64-bit integer (q), then receiver (@), selector (:), an
  // object (@) and a 64-bit integer (q). It has to agree with the signature of answer_request.
  ASSERT_TRUE(class_addMethod(cls, sel("answer:offset:"), reinterpret_cast<IMP>(&answer_request), "q@:@q"));
  EXPECT_EQ(objc_getClass("BWTestProvider"), nullptr) << "not found before registration";
  objc_registerClassPair(cls);
  ASSERT_EQ(objc_getClass("BWTestProvider"), cls);

  id provider = send<id>(send<id>(cls, sel("alloc")), sel("init"));
  id request = macos_standin::make_string("twelve bytes");
  EXPECT_EQ(macos_standin::live_objects("BWTestProvider"), 1);
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's argument.
  EXPECT_EQ((send<NSInteger, id, NSInteger>(provider, sel("answer:offset:"), request, 30)), 42);
  objc_release(request);
  objc_release(provider);
  EXPECT_EQ(macos_standin::live_objects(), before) << "still alive: " << macos_standin::live_object_counts().size();
}

TEST_F(RuntimeTest, RefusesTakenNamesAndDuplicateMethods) {
  // A framework class holds its name just as a registered one does.
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "NSString", 0), nullptr);
  Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "BWTwice", 0);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "BWTwice", 0), nullptr)
      << "a pair allocated but not yet registered holds its name";

  EXPECT_TRUE(class_addMethod(cls, sel("answer:offset:"), reinterpret_cast<IMP>(&answer_request), "q@:@q"));
  EXPECT_FALSE(class_addMethod(cls, sel("answer:offset:"), reinterpret_cast<IMP>(&answer_other), "q@:@q"));
  // The refused second call must leave the first implementation in place and not replace it.
  EXPECT_EQ(class_getMethodImplementation(cls, sel("answer:offset:")), reinterpret_cast<IMP>(&answer_request));
  // Overriding an inherited method is no duplicate.
  EXPECT_TRUE(class_addMethod(cls, sel("init"), reinterpret_cast<IMP>(&answer_other), "@@:"));

  // Allowed here because the pair was never registered and has no instances or subclasses.
  objc_disposeClassPair(cls);
  EXPECT_NE(objc_allocateClassPair(objc_getClass("NSObject"), "BWTwice", 0), nullptr) << "disposal frees the name";
}

TEST_F(RuntimeTest, LooksMethodsUpThroughSuperclassesAndMetaclasses) {
  // Builds the chain BWOverriding, BWDerived, BWBase, NSObject. BWDerived adds no methods, so
  // whatever it answers must come from further up.
  Class base = objc_allocateClassPair(objc_getClass("NSObject"), "BWBase", 0);
  class_addMethod(base, sel("answer:offset:"), reinterpret_cast<IMP>(&answer_request), "q@:@q");
  class_addMethod(base, sel("size"), reinterpret_cast<IMP>(&size_of), "{CGSize=dd}@:");
  objc_registerClassPair(base);
  Class derived = objc_allocateClassPair(base, "BWDerived", 0);
  objc_registerClassPair(derived);
  Class overriding = objc_allocateClassPair(derived, "BWOverriding", 0);
  class_addMethod(overriding, sel("answer:offset:"), reinterpret_cast<IMP>(&answer_other), "q@:@q");
  objc_registerClassPair(overriding);

  EXPECT_EQ(class_getSuperclass(overriding), derived);
  EXPECT_EQ(class_getMethodImplementation(derived, sel("answer:offset:")), reinterpret_cast<IMP>(&answer_request));
  EXPECT_EQ(class_getMethodImplementation(overriding, sel("answer:offset:")), reinterpret_cast<IMP>(&answer_other));
  // No class here defines retain, so the lookup has to reach NSObject.
  EXPECT_TRUE(class_respondsToSelector(overriding, sel("retain")));
  EXPECT_FALSE(class_respondsToSelector(overriding, sel("noSuchMethod")));

  // Class messages: alloc comes from NSObject's metaclass, through the subclasses' metaclasses.
  Class meta = object_getClass(reinterpret_cast<id>(overriding));
  // A class is itself an object whose class is its metaclass; that is where class methods such as
  // alloc and new are looked up.
  EXPECT_TRUE(class_isMetaClass(meta));
  EXPECT_NE(class_getClassMethod(overriding, sel("alloc")), nullptr);
  // new returns an object the test owns, which the release at the end of the test balances.
  id object = send<id>(overriding, sel("new"));
  EXPECT_EQ(object_getClass(object), overriding);
  EXPECT_EQ(std::string{object_getClassName(object)}, "BWOverriding");
  EXPECT_EQ((send<NSInteger, id, NSInteger>(object, sel("answer:offset:"), nil, 0)), -1);
  // Neither BWOverriding nor BWDerived has size, so the lookup goes two levels up to BWBase and
  // returns 3 by 4.
  const CGSize size = send<CGSize>(object, sel("size"));
  EXPECT_EQ(size.width, 3);
  EXPECT_EQ(size.height, 4);
  EXPECT_TRUE((send<BOOL, Class>(object, sel("isKindOfClass:"), base)));
  objc_release(object);
}

TEST_F(RuntimeTest, NilReceiversGiveZeroResults) {
  // A struct result has to be zeroed too, not just pointers and integers; otherwise the fields
  // would hold whatever was in memory.
  const CGSize size = send<CGSize>(static_cast<id>(nil), sel("minimumSize"));
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
  EXPECT_EQ(send<id>(static_cast<id>(nil), sel("fileURL")), nil);
  EXPECT_EQ(send<BOOL>(static_cast<id>(nil), sel("isFileURL")), NO);
  // There is no result to compare: the test passes if the call returns.
  send<void>(static_cast<id>(nil), sel("release"));
}

TEST_F(RuntimeTest, InternsSelectorsAndKeepsProtocolsInOrder) {
  // The second name comes from a temporary string at another address, so the selectors can be
  // equal only if names are compared by their text.
  EXPECT_EQ(sel_registerName("provideThumbnailForFileRequest:completionHandler:"),
            sel_registerName(std::string{"provideThumbnailForFileRequest:completionHandler:"}.c_str()));
  EXPECT_EQ(std::string{sel_getName(sel("init"))}, "init");
  EXPECT_EQ(objc_getProtocol("NoSuchProtocol"), nullptr);

  // Protocols are added to a pair that is still unregistered, as methods are.
  Class cls = objc_allocateClassPair(objc_getClass("QLPreviewProvider"), "BWWithProtocols", 0);
  Protocol* object = objc_getProtocol("NSObject");
  Protocol* previewing = objc_getProtocol("QLPreviewingController");
  ASSERT_NE(object, nullptr);
  ASSERT_NE(previewing, nullptr);
  EXPECT_TRUE(class_addProtocol(cls, object));
  EXPECT_TRUE(class_addProtocol(cls, previewing));
  // Adding a protocol again is refused, which is why the list below holds two entries and not
  // three.
  EXPECT_FALSE(class_addProtocol(cls, object));
  unsigned int count = 0;
  Protocol** list = class_copyProtocolList(cls, &count);
  // Fatal on purpose: the lines below index the list and must not run if it is shorter.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string{protocol_getName(list[0])}, "NSObject");
  EXPECT_EQ(std::string{protocol_getName(list[1])}, "QLPreviewingController");
  // The list is a copy that the caller owns and frees with free; the protocols in it are not the
  // caller's.
  std::free(list);
  EXPECT_TRUE(class_conformsToProtocol(cls, previewing));
}

TEST_F(RuntimeTest, LeavesOutTheFrameworkClassesAndProtocolsATestOmits) {
  // Kept across both resets to show that the framework class comes back as the same pointer and
  // not as a new class.
  Class before = objc_getClass("QLPreviewProvider");
  ASSERT_NE(before, nullptr);
  Class mine = objc_allocateClassPair(before, "BWRegisteredBeforeReset", 0);
  objc_registerClassPair(mine);

  // Drops BWRegisteredBeforeReset and hides the two omitted names, so mine must not be used from
  // here on.
  macos_standin::reset_runtime({.omit = {"QLPreviewProvider", "QLPreviewingController"}});
  EXPECT_EQ(objc_getClass("QLPreviewProvider"), nullptr);
  EXPECT_EQ(objc_getProtocol("QLPreviewingController"), nullptr);
  EXPECT_NE(objc_getClass("QLThumbnailProvider"), nullptr);
  EXPECT_NE(objc_getProtocol("NSObject"), nullptr);
  EXPECT_EQ(objc_getClass("BWRegisteredBeforeReset"), nullptr) << "registered classes are dropped";

  // A reset without options brings the omitted class back; the omission lasts only until the next
  // reset.
  macos_standin::reset_runtime();
  EXPECT_EQ(objc_getClass("QLPreviewProvider"), before) << "framework classes keep their identity";
  EXPECT_NE(objc_allocateClassPair(before, "BWRegisteredBeforeReset", 0), nullptr) << "the name is free again";
}

TEST_F(RuntimeTest, AutoreleasePoolsReleaseWhatTheyHoldInOrderOfNesting) {
  const long before = macos_standin::live_objects();
  void* outer = objc_autoreleasePoolPush();
  id kept = objc_autorelease(macos_standin::make_string("outer"));
  // The string now has two references, the outer pool's and the test's.
  objc_retain(kept);
  // Autoreleased objects go to the innermost pool, so the next string belongs to this one and dies
  // with it, while "outer" stays.
  void* inner = objc_autoreleasePoolPush();
  objc_autoreleaseReturnValue(macos_standin::make_string("inner"));
  EXPECT_EQ(macos_standin::live_objects("NSString"), 2);
  objc_autoreleasePoolPop(inner);
  EXPECT_EQ(macos_standin::live_objects("NSString"), 1);
  // Takes the count from 2 to 1, leaving the test's own reference to be released by hand.
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(macos_standin::retain_count(kept), 1) << "the pool dropped only its own reference";
  objc_release(kept);
  EXPECT_EQ(macos_standin::live_objects(), before);
}

// Uses TEST and not the fixture. EXPECT_DEATH runs the statement in a child process, so the string
// made there never counts as alive here, and the expected text is a regular expression, hence the
// escaped brackets. gtest runs suites whose names end in DeathTest ahead of the others.
TEST(RuntimeDeathTest, AnUnrecognizedSelectorStopsTheProcess) {
  EXPECT_DEATH(send<void>(macos_standin::make_string("x"), sel("noSuchMethod")),
               "-\\[NSString noSuchMethod\\]: unrecognized selector");
}

}  // namespace
