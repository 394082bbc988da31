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

Class register_provider_class(const ProviderClass& wanted) noexcept {
  // A class is an object, and objc_getClass may be declared as answering either.
  Class superclass = reinterpret_cast<Class>(objc_getClass(wanted.superclass));
  if (superclass == nullptr) stop(std::string("class ") + wanted.superclass + " could not be found");

  Class made = objc_allocateClassPair(superclass, wanted.name, 0);
  if (made == nullptr) {
    stop("could not create new class " + quoted_name(wanted.name) + ", perhaps a class with that name already exists?");
  }
  for (const char* name : wanted.protocols) {
    // A runtime without the protocol still gets the class; only conformance
    // queries miss it.
    if (Protocol* protocol = objc_getProtocol(name); protocol != nullptr) class_addProtocol(made, protocol);
  }
  SEL selector = sel_registerName(wanted.selector);
  if (!class_addMethod(made, selector, wanted.implementation, REQUEST_METHOD_TYPES)) {
    objc_disposeClassPair(made);
    stop(std::string("failed to add method ") + wanted.selector);
  }
  objc_registerClassPair(made);
  return made;
}

}  // namespace brindlewick_ql::mac
