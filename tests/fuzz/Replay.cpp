// tollvane-fuzz-replay [--bert] FILE...: feeds each file to the whole-run fuzz harness (with
// --bert: to the Boot Error Region decoder's) outside the fuzzer, so an ordinary build checks
// that every input that ever broke the tool is answered.
// Prints one line per file; exits 0 when every file got a run or a one-line refusal (a broken
// property aborts), 2 when a file cannot be read.
//
// Outside the sanitizers the process gets a 1 GiB address space: an input that makes the tool
// grow without bound then ends in an allocation failure, reported as a violation, instead of
// swapping.

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Harness.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;

const char *KindName(tollvane::fuzz::Outcome::Kind Kind) {
  using Kind_ = tollvane::fuzz::Outcome::Kind;
  switch (Kind) {
    case Kind_::Loaded:
      return "loaded";
    case Kind_::Refused:
      return "refused";
    case Kind_::PlatformRefused:
      return "platform refused";
    case Kind_::Ran:
      return "ran";
  }
  return "?";
}

}  // namespace

int main(int argc, char **argv) {
  const bool bert = argc > 1 && std::string(argv[1]) == "--bert";
  const int first = bert ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--bert] FILE...\n", argv[0]);
    return 64;
  }
  if (!kSanitized) {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("tollvane-fuzz-replay: setrlimit");
  }
  int code = 0;
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tollvane-fuzz-replay: %s: cannot be opened\n", argv[i]);
      code = 2;
      continue;
    }
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("%s: %zu bytes\n", argv[i], input.size());
    std::fflush(stdout);
    const auto outcome = bert ? tollvane::fuzz::DecodeBert(input) : tollvane::fuzz::LoadRunCheckReport(input);
    std::printf("%s: %s: %s\n", argv[i], KindName(outcome.kind), outcome.detail.c_str());
  }
  return code;
}
