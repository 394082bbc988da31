#include "mac/provider_class.hpp"

#include <cstdio>
#include <cstdlib>

#include "mac/process.hpp"

namespace brindlewick_ql::mac {
namespace {

[[noreturn]] void stop(const std::string& message) noexcept {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(FATAL_EXIT_STATUS);
}

}  // namespace

Class register_provider_class(const ProviderClass& spec) noexcept {
  Class superclass = objc_getClass(spec.superclass);
  if (superclass == nullptr) stop(std::string("class ") + spec.superclass + " could not be found");

  Class made = objc_allocateClassPair(superclass, spec.name, 0);
  if (made == nullptr) {
    stop("could not create new class " + quoted_name(spec.name) + ", perhaps a class with that name already exists?");
  }
  for (const char* name : spec.protocols) {
    // A runtime without the protocol still gets the class; only conformance
    // queries miss it.
    if (Protocol* protocol = objc_getProtocol(name); protocol != nullptr) class_addProtocol(made, protocol);
  }
  SEL selector = sel_registerName(spec.selector);
  if (!class_addMethod(made, selector, spec.implementation, REQUEST_METHOD_TYPES)) {
    objc_disposeClassPair(made);
    stop(std::string("failed to add method ") + spec.selector);
  }
  objc_registerClassPair(made);
  return made;
}

}  // namespace brindlewick_ql::mac
