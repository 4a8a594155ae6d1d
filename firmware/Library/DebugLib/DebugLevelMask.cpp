/** @file
  The level mask a level selector chooses: a pure mapping, with no state, that every module
  printing through the debug print protocol shares.
**/
#include <Library/DebugLib.h>

namespace {

/// Level selector: low nibble L chooses the family, high nibble H refines L = 2.
constexpr UINT8 DEBUG_SELECTOR_LOW_MASK = 0x0F;
constexpr UINT8 DEBUG_SELECTOR_HIGH_SHIFT = 4;
constexpr UINT8 DEBUG_SELECTOR_HIGH_MASK = 0x0F;

constexpr UINT32 DEBUG_MASK_L1 = 0x20000100;
constexpr UINT32 DEBUG_MASK_L2_H1 = 0x84000146;
constexpr UINT32 DEBUG_MASK_L2_H2 = 0x8C000146;
constexpr UINT32 DEBUG_MASK_L2_H3 = 0x9C000146;
constexpr UINT32 DEBUG_MASK_L2 = 0x80000146;
constexpr UINT32 DEBUG_MASK_L3 = 0x9C000546;

}  // namespace

UINT32 EFIAPI DebugLevelMaskFromSelector(IN UINT8 Selector) {
  UINT8 Low = Selector & DEBUG_SELECTOR_LOW_MASK;
  UINT8 High = (Selector >> DEBUG_SELECTOR_HIGH_SHIFT) & DEBUG_SELECTOR_HIGH_MASK;
  switch (Low) {
    case 1:
      return DEBUG_MASK_L1;
    case 2:
      switch (High) {
        case 1:
          return DEBUG_MASK_L2_H1;
        case 2:
          return DEBUG_MASK_L2_H2;
        case 3:
          return DEBUG_MASK_L2_H3;
        default:
          return DEBUG_MASK_L2;
      }
    case 3:
      return DEBUG_MASK_L3;
    default:
      return DEBUG_LEVEL_MASK_WITHOUT_SELECTOR;
  }
}
