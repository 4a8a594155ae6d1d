/** @file
  The active emulated machine of the host bench.
**/
#include <Host/HostSeam.h>

#include <cstdio>
#include <cstdlib>

namespace tollvane::host {

namespace {

// The one global of the seam: the firmware's primitives are free functions with no context
// argument, so the machine they reach has to be found here.
Machine *gActiveMachine = nullptr;

}  // namespace

Machine *SetActiveMachine(Machine *Active) {
  Machine *Previous = gActiveMachine;
  gActiveMachine = Active;
  return Previous;
}

Machine *ActiveMachine() { return gActiveMachine; }

Machine &RequireActiveMachine(const char *Primitive) {
  if (gActiveMachine == nullptr) {
    std::fprintf(stderr, "tollvane: %s called with no emulated machine active (SetActiveMachine first)\n",
                 Primitive);
    std::abort();
  }
  return *gActiveMachine;
}

}  // namespace tollvane::host
