#include "mac/provider_class.hpp"

#include <cstdio>
#include <cstdlib>

#include "mac/process.hpp"

namespace brindlewick_ql::mac {
namespace {

// May run out of memory making the messages; register_provider_class stops then too.
Class make_provider_class(const ProviderClass& wanted) {
  // A class is an object, and objc_getClass may be declared as answering either.
  Class superclass = reinterpret_cast<Class>(objc_getClass(wanted.superclass));
  if (superclass == nullptr) stop_at_start(std::string("class ") + wanted.superclass + " could not be found");

  Class made = objc_allocateClassPair(superclass, wanted.name, 0);
  if (made == nullptr) {
    stop_at_start("could not create new class " + quoted_name(wanted.name) +
                  ", perhaps a class with that name already exists?");
  }
  for (const char* name : wanted.protocols) {
    // A runtime without the protocol still gets the class; only conformance
    // queries miss it.
    if (Protocol* protocol = objc_getProtocol(name); protocol != nullptr) class_addProtocol(made, protocol);
  }
  SEL selector = sel_registerName(wanted.selector);
  if (!class_addMethod(made, selector, wanted.implementation, REQUEST_METHOD_TYPES)) {
    objc_disposeClassPair(made);
    stop_at_start(std::string("failed to add method ") + wanted.selector);
  }
  objc_registerClassPair(made);
  return made;
}

}  // namespace

void stop_at_start(std::string_view message) noexcept {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(FATAL_EXIT_STATUS);
}

Class register_provider_class(const ProviderClass& wanted) noexcept {
  return starting([&] { return make_provider_class(wanted); });
}

}  // namespace brindlewick_ql::mac
