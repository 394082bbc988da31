// The Objective-C runtime: classes and metaclasses, selectors, protocols,
// method lookup, reference counts, autorelease pools and live-object counts.
#include "internal.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>

namespace macos_standin::detail {
namespace {

// ---- Live-object counters --------------------------------------------------

struct Counters {
  // Guards the map, not the counts: those are atomic and change without it.
  std::mutex mutex;
  // Entries are never removed, so the pointer that a class keeps in live stays good. std::less<>
  // lets a string_view be looked up without building a string.
  std::map<std::string, std::unique_ptr<std::atomic<long>>, std::less<>> by_kind;
};

Counters& counters() {
  static Counters instance;
  return instance;
}

// ---- Runtime tables -----------------------------------------------------------

struct Runtime {
  // Shared for lookups, exclusive for changes to the tables or to a class's methods and protocols.
  // It is not recursive: a function that holds it must not call one that takes it.
  std::shared_mutex mutex;
  std::unordered_map<std::string, Class> classes;  // every allocated pair, by name
  std::unordered_map<std::string, Protocol*> protocols;
  // One selector for each name, so that selectors can be compared by pointer. A reset leaves them
  // in place.
  std::unordered_map<std::string, std::unique_ptr<objc_selector>> selectors;
  // Every class and protocol ever made stays here, so that pointers handed out
  // remain valid after disposal or a reset.
  std::vector<std::unique_ptr<objc_class>> class_storage;
  std::vector<std::unique_ptr<ProtocolObject>> protocol_storage;
  // The framework classes and protocols, to publish again after a reset.
  std::vector<Class> framework_classes;
  std::vector<Protocol*> framework_protocols;
  // Direct pointers to the framework classes, which stay set even when a class is omitted from the
  // tables by name.
  FrameworkClasses known{};
};

// Does not start loading, unlike rt(), so code that runs during loading can use it.
Runtime& runtime_tables() {
  static Runtime instance;
  return instance;
}

std::once_flag load_flag;

// "NSURL,,UTType" gives two names, since empty items are dropped; spaces are kept as part of a
// name. Null gives an empty list.
std::vector<std::string> split_names(const char* text) {
  std::vector<std::string> names;
  if (text == nullptr) return names;
  std::string_view rest{text};
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (std::string_view item = rest.substr(0, comma); !item.empty()) names.emplace_back(item);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return names;
}

// Puts the framework classes and protocols not omitted back under their names.
void publish_frameworks(Runtime& rt, const std::vector<std::string>& omit) {
  // The caller holds the mutex exclusively and has cleared both tables, because emplace leaves an
  // entry that is already there as it is.
  auto omitted = [&](const std::string& name) {
    for (const auto& o : omit) {
      if (o == name) return true;
    }
    return false;
  };
  // An omitted class is missing only by name: it still serves as a superclass and through
  // classes(), and its name is free for a new pair.
  for (Class cls : rt.framework_classes) {
    if (!omitted(cls->name)) rt.classes.emplace(cls->name, cls);
  }
  for (Protocol* p : rt.framework_protocols) {
    auto* proto = static_cast<ProtocolObject*>(p);
    if (!omitted(proto->name)) rt.protocols.emplace(proto->name, p);
  }
}

void load() {
  // Registration below goes through the public functions, which come back here.
  static thread_local bool loading = false;
  // The thread that is loading must not enter call_once on the same flag again, which would
  // deadlock. The flag is per thread, so other threads do not return early but wait in call_once
  // until loading is done.
  if (loading) return;
  std::call_once(load_flag, [] {
    loading = true;
    // Foundation comes first because register_quicklook needs NSObject.
    register_foundation();
    register_quicklook();
    Runtime& rt = runtime_tables();
    {
      // Locked only now, as the registration functions above take the same mutex themselves.
      std::unique_lock lock{rt.mutex};
      // Registration has published everything under its name; starting again from empty tables is
      // what applies the omissions.
      rt.classes.clear();
      rt.protocols.clear();
      publish_frameworks(rt, split_names(std::getenv("BW_STANDIN_OMIT")));
    }
    // Read last, so faults named in the environment do not strike registration itself. An unknown
    // name is reported and the program goes on.
    if (const char* faults = std::getenv("BW_STANDIN_FAULTS")) {
      if (!inject_faults_from(faults)) {
        std::fprintf(stderr, "macos-standin: BW_STANDIN_FAULTS names an unknown fault: %s\n", faults);
      }
    }
    loading = false;
  });
}

Runtime& rt() {
  ensure_loaded();
  return runtime_tables();
}

Class checked_class(Class cls, const char* what) {
  if (cls == nullptr) fatal(std::string{what} + " of a nil class");
  return cls;
}

// The nearest class with the selector wins, so a subclass overrides its superclass. For a
// metaclass the walk ends in the root class itself. The caller holds the mutex, shared or
// exclusive.
Method lookup_locked(Class cls, SEL sel) {
  for (Class c = cls; c != nullptr; c = c->superclass) {
    if (auto it = c->methods.find(sel); it != c->methods.end()) return it->second.get();
  }
  return nullptr;
}

[[noreturn]] void unrecognized_selector() {
  fatal("a message was sent that its receiver does not implement (see the line above)");
}

// ---- Autorelease pools --------------------------------------------------------

struct PoolStack {
  // All nested pools of a thread share this one stack; a pool is no more than the index at which
  // it began.
  std::vector<id> objects;
  void drain_to(std::size_t mark) {
    // Releasing may autorelease more objects; they are drained as well.
    while (objects.size() > mark) {
      // Taken off before its release, because the release may push further objects and move the
      // vector's storage.
      id last = objects.back();
      objects.pop_back();
      objc_release(last);
    }
  }
  // Objects autoreleased outside any pool are released when the thread ends.
  ~PoolStack() { drain_to(0); }
};

PoolStack& pools() {
  thread_local PoolStack stack;
  return stack;
}

void destroy(id object) {
  // Read first, since the counter is still needed after the payload is gone.
  Class cls = object->isa;
  // The payload goes while the object is still whole; its destructor releases the objects it
  // holds, which may bring on further calls of destroy().
  object->payload.reset();
  if (cls->live != nullptr) cls->live->fetch_sub(1, std::memory_order_relaxed);
  // The object was built by placement new in raw memory, with extra bytes behind it, so it is
  // destroyed and its memory freed in two steps to match allocate().
  object->~objc_object();
  ::operator delete(static_cast<void*>(object));
}

}  // namespace

void ensure_loaded() { load(); }

// Makes the counter at zero on first use. The reference may be kept and updated without the lock.
std::atomic<long>& live_counter(std::string_view kind) {
  Counters& c = counters();
  std::lock_guard lock{c.mutex};
  auto it = c.by_kind.find(kind);
  if (it == c.by_kind.end()) {
    it = c.by_kind.emplace(std::string{kind}, std::make_unique<std::atomic<long>>(0)).first;
  }
  return *it->second;
}

void fatal(std::string_view message) {
  // A string_view need not end in a null, hence the explicit length.
  std::fprintf(stderr, "macos-standin: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// During loading this comes back into load(), which returns at once, so registration sees the
// slots filled so far.
const FrameworkClasses& classes() { return rt().known; }

Class make_framework_class(const char* name, Class superclass) {
  // Null here can only mean that the name is taken, as name itself is never null.
  Class cls = objc_allocateClassPair(superclass, name, 0);
  if (cls == nullptr) fatal(std::string{"framework class made twice: "} + name);
  objc_registerClassPair(cls);
  Runtime& r = runtime_tables();
  // Taken after the two calls above, which lock the same mutex.
  std::unique_lock lock{r.mutex};
  r.framework_classes.push_back(cls);
  FrameworkClasses& k = r.known;
  const std::string_view n{name};
  // Runs parallel to names below: slots[i] belongs to names[i], so an entry must be added to both
  // at the same position.
  Class* slots[] = {&k.NSObject,
                    &k.NSString,
                    &k.NSURL,
                    &k.NSData,
                    &k.NSDictionary,
                    &k.NSError,
                    &k.UTType,
                    &k.QLThumbnailProvider,
                    &k.QLFileThumbnailRequest,
                    &k.QLThumbnailReply,
                    &k.QLPreviewProvider,
                    &k.QLFilePreviewRequest,
                    &k.QLPreviewReply};
  const char* names[] = {"NSObject",
                         "NSString",
                         "NSURL",
                         "NSData",
                         "NSDictionary",
                         "NSError",
                         "UTType",
                         "QLThumbnailProvider",
                         "QLFileThumbnailRequest",
                         "QLThumbnailReply",
                         "QLPreviewProvider",
                         "QLFilePreviewRequest",
                         "QLPreviewReply"};
  // A class that matches no name gets no slot, but is still published again after a reset.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (n == names[i]) *slots[i] = cls;
  }
  return cls;
}

Protocol* make_framework_protocol(const char* name) {
  Runtime& r = runtime_tables();
  std::unique_lock lock{r.mutex};
  auto proto = std::make_unique<ProtocolObject>();
  // Retain and release pass over it, as its lifetime belongs to protocol_storage and not to a
  // count.
  proto->immortal = true;
  proto->name = name;
  Protocol* p = proto.get();
  r.protocol_storage.push_back(std::move(proto));
  r.framework_protocols.push_back(p);
  r.protocols.emplace(name, p);
  return p;
}

id allocate(Class cls) {
  checked_class(cls, "alloc");
  // The extra bytes follow the object in the same block and include those of its superclasses.
  const std::size_t size = sizeof(objc_object) + cls->extra_bytes;
  void* memory = ::operator new(size);
  // Clears the extra bytes too, which the constructor below does not reach.
  std::memset(memory, 0, size);
  auto* object = new (memory) objc_object{};
  object->isa = cls;
  // Paired with the subtraction in destroy(); the counter is shared by all instances of classes
  // with this name.
  if (cls->live != nullptr) cls->live->fetch_add(1, std::memory_order_relaxed);
  return object;
}

bool is_kind_of(id object, Class cls) {
  if (object == nullptr) return false;
  // Compares the class itself first, then each superclass. A null cls matches nothing.
  for (Class c = object_getClass(object); c != nullptr; c = c->superclass) {
    if (c == cls) return true;
  }
  return false;
}

// For an initializer that fails: it gives up the reference that alloc made, and its null result is
// what the caller must use.
id fail_init(id self) {
  objc_release(self);
  return nullptr;
}

}  // namespace macos_standin::detail

using namespace macos_standin::detail;

extern "C" {

Class objc_getClass(const char* name) {
  if (name == nullptr) return nullptr;
  Runtime& r = rt();
  std::shared_lock lock{r.mutex};
  auto it = r.classes.find(name);
  // A pair that has been allocated but not yet registered holds its name without being found here.
  return it != r.classes.end() && it->second->registered ? it->second : nullptr;
}

Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes) {
  if (name == nullptr) return nullptr;
  // Before the lock, because loading takes the same mutex.
  ensure_loaded();
  Runtime& r = runtime_tables();
  std::unique_lock lock{r.mutex};
  // Covers pairs not yet registered as well. A name becomes free again through disposal, a reset
  // or omission.
  if (r.classes.contains(name)) return nullptr;

  auto cls = std::make_unique<objc_class>();
  auto meta = std::make_unique<objc_class>();
  // Classes are objects too; this keeps a stray release from destroying one that class_storage
  // owns.
  cls->immortal = meta->immortal = true;
  cls->name = meta->name = name;
  meta->meta = true;
  cls->partner = meta.get();
  meta->partner = cls.get();
  cls->superclass = superclass;
  // The total for the whole chain: 16 bytes on a superclass with 8 make 24, which allocate() uses
  // without walking up.
  cls->extra_bytes = extraBytes + (superclass != nullptr ? superclass->extra_bytes : 0);
  cls->isa = meta.get();
  if (superclass == nullptr) {
    // A root class: its metaclass inherits from the class itself, so that class
    // messages fall back to the root's instance methods, and is its own class.
    meta->superclass = cls.get();
    meta->isa = meta.get();
  } else {
    // The metaclasses form a chain beside the classes, so class methods are inherited like
    // instance methods. The class of a metaclass is the root's metaclass, which the superclass's
    // metaclass already points to.
    meta->superclass = superclass->isa;
    meta->isa = superclass->isa->isa;
  }
  // Takes the counters' mutex while holding the runtime's, so code that holds the counters' must
  // never ask for the runtime's. A later class of the same name continues the same count.
  cls->live = &live_counter(name);
  Class result = cls.get();
  r.classes.emplace(name, result);
  // result was taken before this move, which changes the owner but not the address.
  r.class_storage.push_back(std::move(cls));
  r.class_storage.push_back(std::move(meta));
  return result;
}

void objc_registerClassPair(Class cls) {
  Runtime& r = rt();
  std::unique_lock lock{r.mutex};
  // From here on objc_getClass finds the class. A nil class aborts the program.
  checked_class(cls, "objc_registerClassPair")->registered = true;
  cls->partner->registered = true;
}

void objc_disposeClassPair(Class cls) {
  if (cls == nullptr) return;
  Runtime& r = rt();
  std::unique_lock lock{r.mutex};
  // After a reset the name may belong to another class, which must keep its entry. The memory
  // stays in class_storage, so instances that are still alive can be used and released.
  if (auto it = r.classes.find(cls->name); it != r.classes.end() && it->second == cls) r.classes.erase(it);
  cls->registered = false;
  cls->partner->registered = false;
}

Protocol* objc_getProtocol(const char* name) {
  if (name == nullptr) return nullptr;
  Runtime& r = rt();
  std::shared_lock lock{r.mutex};
  auto it = r.protocols.find(name);
  return it != r.protocols.end() ? it->second : nullptr;
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
  if (cls == nullptr || protocol == nullptr) return NO;
  Runtime& r = rt();
  std::unique_lock lock{r.mutex};
  // Looks only at the class's own list, so a protocol that a superclass adopted can be added here
  // again.
  for (Protocol* p : cls->protocols) {
    if (p == protocol) return NO;
  }
  cls->protocols.push_back(protocol);
  return YES;
}

BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
  if (cls == nullptr || protocol == nullptr) return NO;
  Runtime& r = rt();
  std::shared_lock lock{r.mutex};
  // Superclasses are not asked; a caller who wants inherited conformance must walk up the chain.
  for (Protocol* p : cls->protocols) {
    if (p == protocol) return YES;
  }
  return NO;
}

Protocol** class_copyProtocolList(Class cls, unsigned int* outCount) {
  // Set first, so that every null return leaves a count of zero.
  if (outCount != nullptr) *outCount = 0;
  if (cls == nullptr) return nullptr;
  Runtime& r = rt();
  std::shared_lock lock{r.mutex};
  if (cls->protocols.empty()) return nullptr;
  // One slot more than needed, zeroed by calloc, ends the list with a null. The caller frees the
  // list with free().
  auto* list = static_cast<Protocol**>(std::calloc(cls->protocols.size() + 1, sizeof(Protocol*)));
  if (list == nullptr) return nullptr;
  std::copy(cls->protocols.begin(), cls->protocols.end(), list);
  if (outCount != nullptr) *outCount = static_cast<unsigned int>(cls->protocols.size());
  return list;
}

const char* protocol_getName(Protocol* protocol) {
  return protocol != nullptr ? static_cast<ProtocolObject*>(protocol)->name.c_str() : nullptr;
}

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
  if (cls == nullptr || name == nullptr || imp == nullptr) return NO;
  Runtime& r = rt();
  std::unique_lock lock{r.mutex};
  // Only the class's own methods count: an inherited one is overridden, while one already here is
  // kept and the call answers NO.
  if (cls->methods.contains(name)) return NO;
  auto method = std::make_unique<objc_method>();
  method->name = name;
  method->imp = imp;
  method->types = types != nullptr ? types : "";
  cls->methods.emplace(name, std::move(method));
  return YES;
}

Method class_getInstanceMethod(Class cls, SEL name) {
  if (cls == nullptr || name == nullptr) return nullptr;
  Runtime& r = rt();
  std::shared_lock lock{r.mutex};
  return lookup_locked(cls, name);
}

Method class_getClassMethod(Class cls, SEL name) {
  if (cls == nullptr) return nullptr;
  // Class methods are instance methods of the metaclass. A metaclass passed in is searched itself.
  return class_getInstanceMethod(cls->meta ? cls : cls->isa, name);
}

IMP method_getImplementation(Method method) { return method != nullptr ? method->imp : nullptr; }

const char* method_getTypeEncoding(Method method) { return method != nullptr ? method->types.c_str() : nullptr; }

IMP class_getMethodImplementation(Class cls, SEL name) {
  if (cls == nullptr || name == nullptr) return nullptr;
  // No lock is held here, since class_getInstanceMethod takes it.
  if (Method m = class_getInstanceMethod(cls, name)) return m->imp;
  std::fprintf(stderr, "macos-standin: %c[%s %s]: unrecognized selector\n", cls->meta ? '+' : '-', cls->name.c_str(),
               name->name.c_str());
  // Looking up an unknown selector only prints; the program ends when the returned function is
  // called. The message is written here because that function knows neither class nor selector.
  return reinterpret_cast<IMP>(&unrecognized_selector);
}

BOOL class_respondsToSelector(Class cls, SEL sel) { return class_getInstanceMethod(cls, sel) != nullptr ? YES : NO; }

const char* class_getName(Class cls) { return cls != nullptr ? cls->name.c_str() : "nil"; }

Class class_getSuperclass(Class cls) {
  if (cls == nullptr) return nullptr;
  ensure_loaded();
  return cls->superclass;
}

BOOL class_isMetaClass(Class cls) { return cls != nullptr && cls->meta ? YES : NO; }

SEL sel_registerName(const char* str) {
  if (str == nullptr) return nullptr;
  Runtime& r = runtime_tables();  // selectors need no loaded frameworks, and loading registers some
  {
    // The common case, a known name, needs only the shared lock.
    std::shared_lock lock{r.mutex};
    if (auto it = r.selectors.find(str); it != r.selectors.end()) return it->second.get();
  }
  std::unique_lock lock{r.mutex};
  // Another thread may have added the name between the two locks. Then the slot is already filled
  // and is returned as it is, which keeps the selector unique.
  auto& slot = r.selectors[str];
  if (slot == nullptr) {
    slot = std::make_unique<objc_selector>();
    slot->name = str;
  }
  return slot.get();
}

const char* sel_getName(SEL sel) { return sel != nullptr ? sel->name.c_str() : "<null selector>"; }

Class object_getClass(id obj) {
  if (obj == nullptr) return nullptr;
  ensure_loaded();
  return obj->isa;
}

const char* object_getClassName(id obj) { return class_getName(object_getClass(obj)); }

id objc_retain(id obj) {
  if (obj == nullptr || obj->immortal) return obj;
  // Relaxed order is enough, as the caller already holds a reference that keeps the object alive.
  obj->refs.fetch_add(1, std::memory_order_relaxed);
  return obj;
}

void objc_release(id obj) {
  if (obj == nullptr || obj->immortal) return;
  // The order makes what other threads wrote before their releases visible to the thread that
  // destroys the object. before is the count ahead of this release, so 1 means it was the last.
  const long before = obj->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    destroy(obj);
  } else if (before <= 0) {
    fatal(std::string{"over-release of an instance of "} + obj->isa->name);
  }
}

id objc_autorelease(id obj) {
  if (obj == nullptr || obj->immortal) return obj;
  // Nothing is retained: the pool takes over the caller's reference and releases it when drained.
  pools().objects.push_back(obj);
  return obj;
}

id objc_autoreleaseReturnValue(id obj) { return objc_autorelease(obj); }

// Takes a plain new reference; the one that objc_autoreleaseReturnValue gave away stays in the
// pool until it is drained.
id objc_retainAutoreleasedReturnValue(id obj) { return objc_retain(obj); }

void* objc_autoreleasePoolPush(void) {
  // The token is the depth of the stack at the push, plus one so that it is never null.
  return reinterpret_cast<void*>(pools().objects.size() + 1);
}

void objc_autoreleasePoolPop(void* context) {
  const auto mark = reinterpret_cast<std::uintptr_t>(context);
  PoolStack& stack = pools();
  // With three objects on the stack the push gave 4, and popping 4 drains back to three. A token
  // beyond the present depth means that an outer pool was drained first. Popping an outer pool
  // also drains those opened inside it.
  if (mark == 0 || mark - 1 > stack.objects.size()) fatal("autorelease pool popped out of order");
  stack.drain_to(mark - 1);
}

}  // extern "C"

namespace macos_standin {

long live_objects() {
  Counters& c = counters();
  std::lock_guard lock{c.mutex};
  long total = 0;
  // Counts may change while they are added up, so the total is exact only when no other thread
  // makes or frees objects.
  for (const auto& [kind, count] : c.by_kind) total += count->load();
  return total;
}

long live_objects(std::string_view kind) {
  Counters& c = counters();
  std::lock_guard lock{c.mutex};
  auto it = c.by_kind.find(kind);
  // A kind never seen counts as 0, and asking does not create an entry.
  return it != c.by_kind.end() ? it->second->load() : 0;
}

std::map<std::string, long> live_object_counts() {
  Counters& c = counters();
  std::lock_guard lock{c.mutex};
  std::map<std::string, long> result;
  for (const auto& [kind, count] : c.by_kind) {
    // Kinds with no live objects are left out, so an empty map means that nothing is alive.
    if (const long n = count->load(); n != 0) result.emplace(kind, n);
  }
  return result;
}

void reset_runtime(const RuntimeOptions& options) {
  ensure_loaded();
  Runtime& r = runtime_tables();
  std::unique_lock lock{r.mutex};
  // Classes made since loading lose their names and their registration, but pointers to them stay
  // valid.
  for (auto& [name, cls] : r.classes) {
    cls->registered = false;
    cls->partner->registered = false;
  }
  // Selectors, class storage and live counts are not touched, so objects that outlive the reset
  // are still counted.
  r.classes.clear();
  r.protocols.clear();
  // Puts back framework classes that were disposed of or omitted before. Those omitted now are
  // marked registered too, yet cannot be found, as their names are not published.
  for (Class cls : r.framework_classes) {
    cls->registered = true;
    cls->partner->registered = true;
  }
  publish_frameworks(r, options.omit);
}

}  // namespace macos_standin
