// The provider classes: what registration makes, and how start-up stops when
// the runtime refuses. Refusals end the process, so they run in a child.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <macos_standin/testing.hpp>

#include "mac/preview.hpp"
#include "mac/provider_class.hpp"
#include "mac/thumbnail.hpp"

namespace {

using brindlewick_ql::mac::preview::PreviewProvider;
using brindlewick_ql::mac::thumbnail::ThumbnailProvider;

std::vector<std::string> protocols_of(Class cls) {
  unsigned count = 0;
  Protocol** list = class_copyProtocolList(cls, &count);
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) names.emplace_back(protocol_getName(list[i]));
  std::free(list);
  return names;
}

TEST(Registration, MakesEachClassOnceWithItsSuperclassProtocolsAndMethod) {
  const struct {
    Class (*accessor)();
    const char* name;
    const char* superclass;
    std::vector<std::string> protocols;
    const char* selector;
    IMP implementation;
  } table[] = {
      {&ThumbnailProvider::objc_class,
       "BWThumbnailProvider",
       "QLThumbnailProvider",
       {"NSObject"},
       "provideThumbnailForFileRequest:completionHandler:",
       reinterpret_cast<IMP>(&brindlewick_ql::mac::thumbnail::provide_thumbnail)},
      {&PreviewProvider::objc_class,
       "BWPreviewProvider",
       "QLPreviewProvider",
       {"NSObject", "QLPreviewingController"},
       "providePreviewForFileRequest:completionHandler:",
       reinterpret_cast<IMP>(&brindlewick_ql::mac::preview::provide_preview)},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const Class cls = row.accessor();
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(row.accessor(), cls);
    EXPECT_EQ(objc_getClass(row.name), cls);
    EXPECT_STREQ(class_getName(class_getSuperclass(cls)), row.superclass);
    EXPECT_EQ(protocols_of(cls), row.protocols);
    const Method method = class_getInstanceMethod(cls, sel_registerName(row.selector));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method_getImplementation(method), row.implementation);
    EXPECT_STREQ(method_getTypeEncoding(method), "v@:@@?");
  }
}

class RegistrationStops : public testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RegistrationStops, WhenTheSuperclassIsMissing) {
  EXPECT_EXIT(
      {
        macos_standin::reset_runtime({.omit = {"QLPreviewProvider"}});
        (void)PreviewProvider::objc_class();
      },
      testing::ExitedWithCode(101), "^class QLPreviewProvider could not be found\n$");
  EXPECT_EXIT(
      {
        macos_standin::reset_runtime({.omit = {"QLThumbnailProvider"}});
        (void)ThumbnailProvider::objc_class();
      },
      testing::ExitedWithCode(101), "^class QLThumbnailProvider could not be found\n$");
}

TEST_F(RegistrationStops, WhenTheClassNameIsTaken) {
  EXPECT_EXIT(
      {
        Class squatter = objc_allocateClassPair(objc_getClass("NSObject"), "BWThumbnailProvider", 0);
        objc_registerClassPair(squatter);
        (void)ThumbnailProvider::objc_class();
      },
      testing::ExitedWithCode(101),
      "^could not create new class \"BWThumbnailProvider\", perhaps a class with that name already exists\\?\n$");
}

TEST_F(RegistrationStops, WhenTheMethodIsRefused) {
  // The runtime refuses a method without an implementation. The half-made class
  // must be disposed of before the process stops, which frees its name again.
  // The runtime is loaded first, so that it outlives the check made at exit.
  EXPECT_EXIT(
      {
        static const Class root = objc_getClass("NSObject");
        std::atexit([] {
          if (objc_allocateClassPair(root, "BWRefusedProvider", 0) == nullptr) {
            std::fputs("the refused class was not disposed of\n", stderr);
          }
        });
        (void)brindlewick_ql::mac::register_provider_class({
            .name = "BWRefusedProvider",
            .superclass = "QLThumbnailProvider",
            .protocols = {"NSObject"},
            .selector = "provideThumbnailForFileRequest:completionHandler:",
            .implementation = nullptr,
        });
      },
      testing::ExitedWithCode(101), "^failed to add method provideThumbnailForFileRequest:completionHandler:\n$");
}

TEST_F(RegistrationStops, WhenMemoryRunsOutWhileStarting) {
  // As the start of run() would: an allocation that fails is a stop with a
  // message, not std::terminate's abort.
  EXPECT_EXIT((void)brindlewick_ql::mac::starting([]() -> int { throw std::bad_alloc(); }),
              testing::ExitedWithCode(101), "^out of memory while starting\n$");
  EXPECT_EQ(brindlewick_ql::mac::starting([] { return 7; }), 7);
}

TEST_F(RegistrationStops, NotWhenAProtocolIsUnknown) {
  // A runtime without QLPreviewingController still gets the class, with NSObject only.
  EXPECT_EXIT(
      {
        macos_standin::reset_runtime({.omit = {"QLPreviewingController"}});
        const Class cls = PreviewProvider::objc_class();
        const bool as_expected = cls != nullptr && protocols_of(cls) == std::vector<std::string>{"NSObject"};
        std::exit(as_expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
