// A host simulator: plays the host's side of the plug-in contract so the
// real, built plug-in can be tested as a host would use it.
//
// It loads the plug-in through the OS loader (dlopen, or LoadLibrary on
// Windows), calls its `REALPluginMain` with a resolver that answers the
// host's eleven entries by name, keeps host strings in the host's record
// layout with a reference count, an encoding and a ledger, records every
// registration, and calls registered methods with exactly the C types their
// declarations name.
//
// The simulator has its own definitions of the host's layouts and never
// includes the plug-in's headers: it checks the plug-in against the contract,
// not against itself.
//
// One Host exists at a time (the resolver has no context argument, so it
// finds the current Host through a process-wide pointer).
//
// Threads: the entries, Object::Call, CallGlobal, New, the strings (New*,
// Release and the questions about one string), the arrays and the counters
// may be used from many threads at once, as a host's own threads would; one
// Object on one thread at a time. Making and destroying the Host, CallEntry,
// the options, the read hook, InterceptAllocations and the allocation
// queries (but the counts of what is held, which any thread may ask),
// Finish and DropFinished, and the references returned (violations,
// registrations) belong to one thread while no other calls in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The calling convention of every function that crosses the boundary: cdecl
// on 32-bit x86, spelled out so a compiler switch cannot change it, and the
// platform's C convention elsewhere. Tests that hand-make plug-in functions
// use it too.
#if defined(__i386__)
#define SIM_CDECL __attribute__((__cdecl__))
#else
#define SIM_CDECL
#endif

namespace sim {

// The host's string record, word by word: storage (word 1) points one byte
// before the text, length (word 3) is the text length in bytes.
struct StringRecord {
  std::uintptr_t word0;
  const char* storage;
  std::uintptr_t word2;
  std::intptr_t length;
};
using HostStr = const StringRecord*;  // nil is the empty text

struct ArrayRecord;  // the simulator's own string array
using HostArr = ArrayRecord*;

inline constexpr std::int32_t kEncodingASCII = 0x0600;
inline constexpr std::int32_t kEncodingUTF8 = 0x08000100;

// The entries the host offers, by their exact names; each is answered by
// EntryAddress in host_entries.cpp.
inline constexpr const char* kEntryNames[] = {
    "RegisterPluginVersion",
    "PluginRegisterClass",
    "PluginRegisterMethod",
    "REALGetRBVersion",
    "REALBuildString",
    "REALSetStringEncoding",
    "REALGetStringEncoding",
    "REALLockString",
    "REALUnlockString",
    "RuntimeUBound",
    "RuntimeDirectReadStringArray",
};

// Types a declaration can name.
enum class Type { kVoid, kInteger, kBoolean, kString, kStringArray };

// "Split(searchin as string, searchfor as string) as boolean" parsed.
struct Declaration {
  std::string name;
  std::vector<std::string> parameterNames;
  std::vector<Type> parameters;
  Type result = Type::kVoid;
};
// Parses a declaration in the host language; nullopt when malformed.
std::optional<Declaration> ParseDeclaration(std::string_view text);

struct RegisteredMethod {
  const void* function = nullptr;
  std::string declarationText;
  Declaration declaration;
};

struct RegisteredProperty {
  std::string name;
  std::string typeName;  // "Integer" or "String"
  std::uintptr_t readAccessor = 0;
  std::uintptr_t writeAccessor = 0;
  std::uintptr_t fieldOffset = 0;
};

struct RegisteredClass {
  std::string name;
  std::uintptr_t version = 0;
  std::uintptr_t dataSize = 0;
  std::uintptr_t instanceDataOffset = 0;  // what the simulator wrote
  const void* destructor = nullptr;
  // The method record read: 16 (4 words) or 12 (3 words), named by its
  // 32-bit byte size as the host's documentation does (in 64-bit builds the
  // words are twice as wide, the names stay).
  std::size_t methodRecordSize = 0;
  std::vector<RegisteredMethod> methods;
  std::vector<RegisteredProperty> properties;
  const void* record = nullptr;       // the ClassRecord as handed over
  const void* methodTable = nullptr;  // word 9 as read at registration
};

// One registration call, in the order the plug-in made them.
struct Registration {
  enum class Kind { kClass, kMethod } kind;
  std::string name;  // class name, or the global function's name
};

// How the simulated host behaves; chosen per test.
struct Options {
  // Which plug-in to load; empty means the one this build produced
  // (or the QVX_PLUGIN environment variable when set).
  std::string pluginPath;
  // Host version reported by "REALGetRBVersion".
  double version = 2019.0;
  // Entries the host lacks: the resolver answers nil for them.
  std::set<std::string, std::less<>> missingEntries;
  // Whether to call REALPluginMain right after loading.
  bool callEntry = true;
  // Whether to load a plug-in at all: without one the strings, arrays and
  // entries (through Resolve) still work, for testing the simulator itself.
  bool loadPlugin = true;
  // What "PluginRegisterClass" writes into the record's word 4; the host
  // always writes a non-zero value.
  std::uintptr_t instanceDataOffset = 32;
};

// Convenience: Options for the common version cases.
Options HostAtVersion(double version);
Options HostWithoutVersionEntry();
Options HostWithNoEntries();

// What a call returned, read the way the host reads it. A string result is
// read and then released by the simulator, as the host drops a temporary.
struct Result {
  Type type = Type::kVoid;
  bool boolean = false;
  std::int32_t integer = 0;
  bool isNil = true;  // string results: nil is the empty text
  std::string text;   // string results: the bytes
  std::int32_t encoding = 0;
};

// An argument for a call.
struct Arg {
  Type type;
  std::int32_t integer = 0;
  bool boolean = false;
  HostStr string = nullptr;
  HostArr array = nullptr;
  static Arg Integer(std::int32_t v) { return {Type::kInteger, v}; }
  static Arg Boolean(bool v) { return {Type::kBoolean, 0, v}; }
  static Arg String(HostStr s) { return {Type::kString, 0, false, s}; }
  static Arg Array(HostArr a) { return {Type::kStringArray, 0, false, nullptr, a}; }
};

// One call the plug-in made into the platform's allocator, as seen through
// its own import slots (see Host::InterceptAllocations).
struct AllocationCall {
  // "calloc", "malloc", "mmap", "mmap-reserve" (a mapping without access),
  // "mprotect" (pages made writable), "mremap" (Linux) or "GlobalAlloc",
  // "VirtualAlloc-reserve", "VirtualAlloc-commit", "malloc", "calloc"
  // (Windows).
  std::string function;
  // The bytes asked for: count x size for calloc, the new size for mremap.
  std::size_t bytes = 0;
  bool failed = false;  // the simulator made it fail
};

class Host;

// An instance of a registered class: a zero-filled block of
// instanceDataOffset + dataSize bytes, as the host provides it.
class Object {
 public:
  // Calls the method `name` whose declaration has args.size() parameters.
  // Argument types must match the declaration, or the test aborts.
  Result Call(const std::string& name, const std::vector<Arg>& args = {});
  // The same for a braced list of arguments, without making a vector.
  Result Call(const std::string& name, std::initializer_list<Arg> args);
  // The same into `result`, whose text's memory is reused: a caller asking
  // for many results in a row (every item of a split) allocates nothing for
  // them once the text fits.
  void CallInto(const std::string& name, std::span<const Arg> args, Result& result);
  // Standard accessors, as the host runs them for all-ones accessor words.
  std::int32_t GetInteger(const std::string& property) const;
  void SetInteger(const std::string& property, std::int32_t value);
  HostStr GetString(const std::string& property) const;        // no reference taken
  void SetString(const std::string& property, HostStr value);  // locks new, unlocks old
  // The instance's data block (instance + instanceDataOffset).
  unsigned char* data() const;
  unsigned char* instance() const;
  // Calls the destructor slot; the object is dead afterwards.
  void Destroy();
  bool alive() const;

 private:
  friend class Host;
  Result CallSpan(const std::string& name, std::span<const Arg> args);
  Host* host_ = nullptr;
  const RegisteredClass* class_ = nullptr;
  unsigned char* block_ = nullptr;
  bool alive_ = false;
};

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();  // destroys live objects, unloads the plug-in
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loading and the entry.
  bool loaded() const;
  const std::string& loadError() const;
  // The path the plug-in was loaded from, as handed to the OS loader.
  const std::string& pluginPath() const;
  void CallEntry();                      // REALPluginMain with the resolver (done by default)
  void* Symbol(const char* name) const;  // an export of the plug-in, or nil
  // Asks the resolver exactly as the plug-in does (the ask is counted): the
  // entry's address, or nil. Lets a test play the plug-in's side.
  void* Resolve(const char* name);

  // Resolver accounting.
  int AskCount(const std::string& entry) const;
  int TotalAsks() const;
  void ResetAskCounts();
  // Every value passed to "RegisterPluginVersion", in order.
  const std::vector<std::int32_t>& pluginVersions() const;

  // What was registered.
  const std::vector<Registration>& registrations() const;
  const RegisteredClass* FindClass(const std::string& name) const;
  const std::vector<RegisteredMethod>& globalMethods() const;
  const RegisteredMethod* FindGlobal(const std::string& name) const;
  // Contract breaches noticed while reading records or running entries
  // (malformed records, unlock of a dead string, ...). Empty when clean.
  const std::vector<std::string>& violations() const;

  // Strings. New* strings hold one reference owned by the test, dropped by
  // Release or at the end of the test.
  HostStr NewString(std::string_view bytes, std::int32_t encoding = kEncodingUTF8);
  // The text ends right before an inaccessible page: any read past it faults.
  HostStr NewGuardedString(std::string_view bytes, std::int32_t encoding = kEncodingUTF8);
  // A record claiming `length` bytes with only a tiny backing buffer: for
  // paths that must measure without copying.
  HostStr NewFakeLengthString(std::int32_t length, std::int32_t encoding = kEncodingUTF8);
  void Release(HostStr s);  // drops the test's reference
  // The bytes s was made with, "" for nil; of a dead string its first 48
  // (what the ledger keeps of it once its text is overwritten).
  std::string Bytes(HostStr s) const;
  std::int32_t Encoding(HostStr s) const;
  int RefCount(HostStr s) const;  // current references; 0 once released
  bool IsLive(HostStr s) const;
  // Strings the plug-in built through "REALBuildString".
  int BuiltStringCount() const;
  // Strings that someone holds a reference on now (the test, an array, an
  // instance, or the plug-in): flat over a long run that leaks nothing.
  std::size_t HeldStringCount() const;

  // Arrays hold one reference on each element; elements may be nil.
  HostArr NewArray(const std::vector<HostStr>& elements);
  HostArr NewStringArray(const std::vector<std::optional<std::string>>& elements,
                         std::int32_t encoding = kEncodingUTF8);
  void SetElement(HostArr array, std::int32_t index, HostStr element);
  // The host frees the array now: each element loses the array's reference.
  // A plug-in handed it afterwards is reported, until ForgetFreedArrays.
  void FreeArray(HostArr array);
  // Forgets the arrays freed so far, for long runs that make arrays without
  // end; returns how many. Other threads may go on calling meanwhile.
  std::size_t ForgetFreedArrays();
  // Called before every "RuntimeDirectReadStringArray" answer.
  void SetReadHook(std::function<void(HostArr, std::int32_t index)> hook);

  // Failure injection: the nth "REALBuildString" call from now (1 = next)
  // returns nil.
  void FailBuildStringCall(int nth);
  int BuildStringCalls() const;
  // Every "REALLockString" and "REALUnlockString" call so far.
  int LockCalls() const;
  int UnlockCalls() const;

  // Allocation interposition: replaces the loaded plug-in's import slots of
  // the platform's allocator (the IAT entries of KERNEL32!GlobalAlloc,
  // GlobalFree, VirtualAlloc and VirtualFree and msvcrt's malloc, calloc and
  // free on Windows; the GOT entries of calloc, malloc, free, mmap, mremap,
  // mprotect and munmap on Linux) with
  // counting wrappers, so the shipped binary's allocations can be seen,
  // measured and made to fail. Every thread's blocks are held until given
  // back (on any thread); only the calls of the thread that intercepted are
  // numbered, logged and made to fail. Returns "" on success, else why it
  // could not. To see the entry's allocations, make the Host with
  // callEntry = false, intercept, then CallEntry.
  std::string InterceptAllocations();
  bool allocationsIntercepted() const;
  // The nth allocation call from now (1 = next) fails: nil, or MAP_FAILED.
  void FailAllocation(int nth);
  // Every allocation call from the nth on fails, until StopFailingAllocations.
  void FailAllocationsFrom(int nth);
  // Every call of `function` (as AllocationCall names it) fails, until
  // StopFailingAllocations.
  void FailAllocationsOf(const std::string& function);
  void StopFailingAllocations();
  // Every allocation call of the intercepting thread since
  // InterceptAllocations (or the last DropFinished), in order, and how
  // many it made.
  const std::vector<AllocationCall>& allocationLog() const;
  int AllocationCalls() const;
  // The allocation calls of every thread since InterceptAllocations.
  std::uint64_t AllocationCallsOnEveryThread() const;
  // Bytes of the blocks and mappings the plug-in holds now (made on any
  // thread), how many blocks and mappings those are (not counting the
  // kept ones), and the most bytes it held at once since the last
  // ResetAllocationPeak. These four may be asked while other threads call
  // the plug-in.
  std::size_t LiveAllocatedBytes() const;
  std::size_t LiveAllocationCount() const;
  std::size_t PeakAllocatedBytes() const;
  void ResetAllocationPeak();
  // The blocks held now are the host's to keep (the method table copy a
  // host older than 5.9 gets): AllocationBalance no longer names them.
  void KeepLiveAllocations();
  // The allocation balance check: "" when every block the plug-in
  // allocated (and was not told to keep) was given back, else one line per
  // block still held.
  std::string AllocationBalance() const;

  // Calls a registered global function by name.
  Result CallGlobal(const std::string& name, const std::vector<Arg>& args);
  Result CallGlobal(const std::string& name, std::initializer_list<Arg> args);
  // Creates an instance of a registered class.
  Object& New(const std::string& className);

  // The balance check: destroys live objects, drops the test's references,
  // then reports every string that is still referenced, released more often
  // than locked, or touched after death, plus every violation. Empty string
  // when balanced. Each problem is reported once: a second Finish returns
  // only what happened since the first (so a test that checks an expected
  // leak itself still ends with a clean Finish in the fixture).
  std::string Finish();
  // After a Finish: frees what it settled (dead strings, freed arrays,
  // destroyed objects, reported violations) and the allocation log, so a
  // Host kept for many checks in a row (a fuzzer's, for its whole run)
  // starts each one as small as a new Host would, without loading and
  // registering the plug-in again. A string still referenced stays in the
  // ledger; the registration, the loaded plug-in and the interception stay.
  void DropFinished();

 private:
  friend class Object;
  Result CallGlobalSpan(const std::string& name, std::span<const Arg> args);
  struct State;
  std::unique_ptr<State> state_;
};

// Memory whose end borders an inaccessible page (or whose start follows
// one): for proving that a reader stays inside its bounds.
class GuardedBuffer {
 public:
  enum class Side { kGuardAfter, kGuardBefore };
  explicit GuardedBuffer(std::string_view bytes, Side side = Side::kGuardAfter);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Side side_;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace sim
