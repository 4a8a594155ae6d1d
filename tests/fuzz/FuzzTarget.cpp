// A libFuzzer target: TOLLVANE_FUZZ_ENTRY names the harness function it feeds each input to
// (tests/fuzz/CMakeLists.txt builds one target per function).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  tollvane::fuzz::TOLLVANE_FUZZ_ENTRY(std::string_view(reinterpret_cast<const char *>(Data), Size));
  return 0;
}
