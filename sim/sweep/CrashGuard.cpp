/*
 * Runs a function with handlers for fatal signals in place, so that a crash is reported with the
 * name of the run before the process ends. RunGuarded stores the notice in static memory, switches
 * to an alternate signal stack and installs the handlers, and undoes the last two when the
 * function returns or throws. The handler puts its line together in a stack buffer and sends it
 * out with plain write calls.
 */
#include "sim/sweep/CrashGuard.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

#include <unistd.h>

namespace tollvane::sweep {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What the handler writes: prepared before the run, since a handler may not allocate.
char gNotice[1024];
size_t gNoticeLength = 0;
// The handler's own stack, so that a run that overflowed its stack is still reported.
alignas(16) char gAlternateStack[64 * 1024];

// A short write continues from where it stopped. An error gives up on that descriptor alone, so a
// closed standard output does not keep the line from standard error.
void Write(const char *Text, size_t Length) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const char *at = Text;
    size_t left = Length;
    while (left > 0) {
      const ssize_t written = ::write(fd, at, left);
      if (written <= 0) break;
      at += written;
      left -= static_cast<size_t>(written);
    }
  }
}

const char *SignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
  }
  return "a fatal signal";
}

// Limited to calls allowed in a signal handler; _exit skips destructors, exit handlers and stdio
// flushing, which might touch broken state.
void OnFatalSignal(int Signal) {
  // The fixed text and the longest signal name take 62 bytes, so 64 beyond the notice are enough.
  char line[sizeof gNotice + 64];
  size_t length = 0;
  const auto append = [&](const char *Text, size_t Size) {
    std::memcpy(line + length, Text, Size);
    length += Size;
  };
  const auto appendText = [&](const char *Text) { append(Text, std::strlen(Text)); };
  appendText("\nCRASH ");
  append(gNotice, gNoticeLength);
  appendText(": the run died of ");
  appendText(SignalName(Signal));
  appendText("; the sweep stops here\n");
  Write(line, length);
  ::_exit(1);
}

}  // namespace

void RunGuarded(const std::string &Notice, const std::function<void()> &Body) {
  // The notice must be complete before the handlers go in, since they read it.
  gNoticeLength = std::min(Notice.size(), size_t{900});
  std::memcpy(gNotice, Notice.data(), gNoticeLength);

  // An alternate stack belongs to the calling thread; other threads do not get one from this.
  stack_t stack{};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  stack_t previousStack{};
  ::sigaltstack(&stack, &previousStack);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  // SA_RESETHAND returns a signal to its default action on entry, so a repeat of it cannot start
  // the handler again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  struct sigaction previous[std::size(kSignals)];
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
  // The handlers are put back before the stack, so OnFatalSignal is not left installed without the
  // stack it needs.
  struct Restore {
    struct sigaction *previous;
    stack_t *previousStack;
    ~Restore() {
      for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
      ::sigaltstack(previousStack, nullptr);
    }
  } restore{previous, &previousStack};
  Body();
}

}  // namespace tollvane::sweep
