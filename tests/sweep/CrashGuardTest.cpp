// The crash guard: a run that dies of a signal still says which it was, and the guard leaves
// the process's handlers as it found them.

#include <csignal>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sim/sweep/CrashGuard.h"

namespace tollvane::sweep {
namespace {

// Checks a guarded run from both ends. The fatal-signal cases raise each signal inside an
// EXPECT_EXIT child process, so the test process survives, and match the child's exit code and
// stderr message. The handler case reads SIGBUS's disposition before, during and after RunGuarded,
// on a normal return and on a throw.
TEST(CrashGuardDeathTest, AFatalSignalNamesTheRunAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int signal;
    const char *name;
  };
  for (const Case c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGBUS, "SIGBUS"}, Case{SIGFPE, "SIGFPE"},
                       Case{SIGILL, "SIGILL"}, Case{SIGABRT, "SIGABRT"}}) {
    EXPECT_EXIT(RunGuarded("scenarios/default.yaml: FailPageAllocation 2", [&] { std::raise(c.signal); }),
                ::testing::ExitedWithCode(1),
                std::string("\nCRASH scenarios/default.yaml: FailPageAllocation 2: the run died of ") +
                    c.name + "; the sweep stops here")
        << c.name;
  }
}

void (*CurrentHandler(int Signal))(int) {
  struct sigaction action {};
  sigaction(Signal, nullptr, &action);
  return action.sa_handler;
}

void Marker(int) {}

TEST(CrashGuard, TheHandlersBeforeAreBackAfterTheRunReturnsOrThrows) {
  struct sigaction mine {};
  mine.sa_handler = Marker;
  struct sigaction before {};
  // A handler of the test's own makes restoration visible: a guard that reset SIGBUS to the
  // default would fail the later checks. The previous action goes into before and is reinstated at
  // the end.
  ASSERT_EQ(sigaction(SIGBUS, &mine, &before), 0);
  bool ran = false;
  RunGuarded("x", [&] {
    ran = true;
    EXPECT_NE(CurrentHandler(SIGBUS), &Marker);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(CurrentHandler(SIGBUS), &Marker);
  EXPECT_THROW(RunGuarded("x", [] { throw std::runtime_error("thrown"); }), std::runtime_error);
  EXPECT_EQ(CurrentHandler(SIGBUS), &Marker);
  sigaction(SIGBUS, &before, nullptr);
}

}  // namespace
}  // namespace tollvane::sweep
