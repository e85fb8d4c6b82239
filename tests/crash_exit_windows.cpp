// Linked into every Windows test program. Under wine an exception nobody
// handles starts the debugger, and now and then the process then exits with
// status 0, so a suite that crashed would pass. Each program instead ends
// such a run itself: one line naming the fault, then exit status 3.
#include <windows.h>

#include <cstdio>

namespace {

constexpr UINT kCrashedStatus = 3;

const char* AccessKind(ULONG_PTR kind) {
  switch (kind) {
    case 0:
      return "read";
    case 1:
      return "write";
    case 8:
      return "execute";
    default:
      return "unknown";
  }
}

// Runs on the faulting thread, which may hold the C library's locks: the
// line goes straight to the handle, and the process ends without unwinding.
LONG WINAPI EndAsCrashed(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  char line[160];
  int size;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    size = std::snprintf(
        line, sizeof line, "test program crashed: page fault on %s access to %p at %p\n",
        AccessKind(record.ExceptionInformation[0]),
        reinterpret_cast<void*>(record.ExceptionInformation[1]), record.ExceptionAddress);
  } else {
    size = std::snprintf(line, sizeof line, "test program crashed: exception 0x%08lx at %p\n",
                         static_cast<unsigned long>(record.ExceptionCode), record.ExceptionAddress);
  }
  DWORD written = 0;
  if (size > 0) {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(size), &written, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), kCrashedStatus);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Installed before main, so that a fault anywhere in the run (a test, the
// simulator, the plug-in it loaded) ends the same way.
struct CrashExit {
  CrashExit() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&EndAsCrashed);
  }
};
const CrashExit crashExit;

}  // namespace
