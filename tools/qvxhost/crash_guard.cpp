/*
 * Catches fatal faults and aborts, writes one line to stderr and ends the process with
 * kExitPlugin. InstallCrashGuard registers the platform's handlers, and each of them ends in
 * ReportAndExit. The handlers learn what was going on from currentPhase, which Phase objects set
 * and restore like a stack. Code on the handler path uses fixed buffers and direct writes, because
 * a fault can strike while the allocator or stdio is in the middle of its own work.
 */
#include "tools/qvxhost/crash_guard.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/qvxhost/tool_error.h"

#if defined(_WIN32)
#include <io.h>

#include "simulator/windows_headers.h"
#else
#include <unistd.h>
#endif

namespace qvxhost {
namespace {

// Points at a literal or into the string of the innermost Phase and owns neither. It is atomic
// because a handler may read it at any moment, also on another thread.
std::atomic<const char*> currentPhase{"starting"};

// Appends to a fixed buffer without allocating: the heap may be what broke.
struct Line {
  char text[1024];
  std::size_t size = 0;
  // Text that does not fit is cut. At most 1023 bytes are used, which leaves room for the '\0'
  // that OnUnhandledException adds.
  void Add(const char* s) {
    while (*s != '\0' && size + 1 < sizeof text) text[size++] = *s++;
  }
  // Fills the buffer from its end, since the lowest digit comes out first: 0xC5 stores '5', 'C',
  // 'x', '0'. The do loop gives zero a digit too, "0x0". The 19 bytes hold the prefix, 16 digits
  // and the '\0'.
  void AddHex(std::uint64_t value) {
    char digits[2 + 2 * sizeof value + 1];
    std::size_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
      digits[--n] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    digits[--n] = 'x';
    digits[--n] = '0';
    Add(digits + n);
  }
};

void WriteRaw(const char* bytes, std::size_t size) {
#if defined(_WIN32)
  _write(2, bytes, static_cast<unsigned>(size));
#else
  // write may take only part of the bytes, so the rest is sent again. When it fails there is
  // nowhere left to report that.
  while (size > 0) {
    const ssize_t written = write(2, bytes, size);
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
#endif
}

// Skips exit handlers, static destructors and stdio flushing, any of which could fault again in a
// damaged process. Output still buffered for stdout is lost, so results that must survive have to
// be flushed earlier.
[[noreturn]] void ReportAndExit(const char* what, const char* detail) {
  Line line;
  line.Add("qvxhost: ");
  line.Add(what);
  if (detail != nullptr) {
    line.Add(" (");
    line.Add(detail);
    line.Add(")");
  }
  line.Add(" while ");
  line.Add(currentPhase.load());
  line.Add("\n");
  WriteRaw(line.text, line.size);
#if defined(_WIN32)
  // No DLL detach code runs: a broken plug-in's would be the next crash.
  TerminateProcess(GetCurrentProcess(), kExitPlugin);
#endif
  _exit(kExitPlugin);
}

void OnAbort(int) {
  ReportAndExit("the run was aborted", "SIGABRT; the host simulator's reason, if any, is above");
}

#if defined(_WIN32)

// A code not listed gives nullptr; the caller then prints the word "exception" before the number.
const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned data";
    default:
      return nullptr;
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  Line detail;
  const char* name = ExceptionName(code);
  detail.Add(name != nullptr ? name : "exception");
  detail.Add(" ");
  detail.AddHex(code);
  detail.Add(" at ");
  detail.AddHex(reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress));
  // Line does not terminate its text itself, but ReportAndExit expects a C string.
  detail.text[detail.size] = '\0';
  ReportAndExit("crashed", detail.text);
}

#else

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV, a bad memory access";
    case SIGBUS:
      return "SIGBUS, a bad memory access";
    case SIGILL:
      return "SIGILL, an illegal instruction";
    case SIGFPE:
      return "SIGFPE, an arithmetic fault";
    default:
      return "a fatal signal";
  }
}

void OnFault(int signal) { ReportAndExit("crashed", SignalName(signal)); }

// SA_ONSTACK moves the handler to the alternate stack. SA_RESETHAND restores the default action
// first, so a second fault of the same kind inside the handler kills the process instead of
// looping.
void Handle(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

#endif

}  // namespace

void InstallCrashGuard() {
#if defined(_WIN32)
  SetUnhandledExceptionFilter(OnUnhandledException);
  // No "abnormal program termination" dialog from abort().
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::signal(SIGABRT, OnAbort);
#else
  // A stack overflow leaves no stack for the handler: give it its own.
  static char alternateStack[64 * 1024];
  // The buffer is static because it stays in use after this function returns. It is registered for
  // the calling thread, and before the handlers that rely on it.
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) Handle(signal, OnFault);
  Handle(SIGABRT, OnAbort);
#endif
}

// The pointer leads into this object's own string, which is why a Phase cannot be copied.
Phase::Phase(std::string what) : what_(std::move(what)), outer_(currentPhase.load()) {
  currentPhase.store(what_.c_str());
}

// The body runs before what_ is destroyed, so currentPhase does not point at freed text. Phases
// must end in the reverse order of their start, as scopes do.
Phase::~Phase() { currentPhase.store(outer_); }

void WriteErrorLine(const char* message) {
  Line line;
  line.Add("qvxhost: ");
  line.Add(message);
  line.Add("\n");
  WriteRaw(line.text, line.size);
}

}  // namespace qvxhost
