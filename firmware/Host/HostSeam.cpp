/** @file
  The active emulated machine of the host bench.
**/
#include <Host/HostSeam.h>

#include <cstdio>
#include <cstdlib>

namespace tollvane::host {

// The one global of the seam: the firmware's primitives are free functions with no context
// argument, so the machine they reach has to be found here.
Machine *gActiveMachine = nullptr;
TscClock *gActiveClock = nullptr;

Machine *SetActiveMachine(Machine *Active) {
  Machine *Previous = gActiveMachine;
  gActiveMachine = Active;
  gActiveClock = Active == nullptr ? nullptr : Active->Counter;
  return Previous;
}

Machine *ActiveMachine() { return gActiveMachine; }

void NoActiveMachine(const char *Primitive) {
  std::fprintf(stderr, "tollvane: %s called with no emulated machine active (SetActiveMachine first)\n",
               Primitive);
  std::abort();
}

}  // namespace tollvane::host
