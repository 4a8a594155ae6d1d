/** @file
  The platform data of processor identification and the workaround query: processor
  signatures, revision rows per type, the chop groups' functions and the name lists. Every value
  is listed, with what it means, in docs/workarounds.md; the two lists must change together.
**/
#include <Library/CpuAndRevisionLib.h>

// Family codes carry the reserved bits 15:14 of the signature set, so that no processor in the
// field can be mistaken for one of these.
CONST CPU_SIGNATURE_ENTRY mCpuSignatureTable[6] = {
    {0xC1A1, CPU_TYPE_ARDEN},   {0xC1A2, CPU_TYPE_BRENT},  {0xC1B1, CPU_TYPE_CALDER},
    {0xC1B2, CPU_TYPE_DUNMORE}, {0xC1C1, CPU_TYPE_ELWICK}, {0xC1D1, CPU_TYPE_FARROW},
};

namespace {

// Revision codes: bits 15:8 name the type, bits 7:4 the stepping family (A, B, C), bits 3:0
// the step within it.
CONST CPU_REVISION_ROW mArdenRows[] = {
    {0, CPU_REVISION_ANY_CHOP, 0, 0x2100},  // A0
    {1, CPU_REVISION_ANY_CHOP, 0, 0x2101},  // A1
    {2, 0, 0, 0x2110},                      // B0, chop 0
    {2, 1, 0, 0x2111},                      // B1, chop 1
    {3, CPU_REVISION_ANY_CHOP, 0, 0x2120},  // C0
    {3, CPU_REVISION_ANY_CHOP, 1, 0x2121},  // C1: the flag rule's platform
    {4, CPU_REVISION_ANY_CHOP, 0, 0},       // a stepping not yet characterised
};
CONST CPU_REVISION_ROW mBrentRows[] = {
    {0, CPU_REVISION_ANY_CHOP, 0, 0x3100},  // A0
    {1, 2, 0, 0x3110},                      // B0, chop 2
    {1, 3, 0, 0x3111},                      // B1, chop 3
};
CONST CPU_REVISION_ROW mCalderRows[] = {{0, CPU_REVISION_ANY_CHOP, 0, 0x4100}};
CONST CPU_REVISION_ROW mDunmoreRows[] = {{0, CPU_REVISION_ANY_CHOP, 0, 0x5100}};
CONST CPU_REVISION_ROW mFarrowRows[] = {{0, CPU_REVISION_ANY_CHOP, 0, 0x7100}};

}  // namespace

#define CPU_TYPE_ROWS(Type, Rows) \
  { Type, Rows, static_cast<UINT8>(ARRAY_SIZE(Rows)) }
#define CPU_TYPE_NO_ROWS(Type) \
  { Type, nullptr, 0 }

CONST CPU_TYPE_LOOKUP_ENTRY CpuTypeLookup[CPU_TYPE_COUNT] = {
    CPU_TYPE_NO_ROWS(0),
    CPU_TYPE_NO_ROWS(1),
    CPU_TYPE_NO_ROWS(2),
    CPU_TYPE_ROWS(CPU_TYPE_ARDEN, mArdenRows),
    CPU_TYPE_ROWS(CPU_TYPE_BRENT, mBrentRows),
    CPU_TYPE_NO_ROWS(5),
    CPU_TYPE_NO_ROWS(6),
    CPU_TYPE_ROWS(CPU_TYPE_CALDER, mCalderRows),
    CPU_TYPE_ROWS(CPU_TYPE_DUNMORE, mDunmoreRows),
    CPU_TYPE_NO_ROWS(9),
    CPU_TYPE_NO_ROWS(CPU_TYPE_ELWICK),
    CPU_TYPE_NO_ROWS(11),
    CPU_TYPE_ROWS(CPU_TYPE_FARROW, mFarrowRows),
};

CONST CHAR8 *CONST mWorkaroundGatedByFunction[] = {"TV1001", nullptr};
CONST CHAR8 *CONST mWorkaroundGatedBySecondSetting[] = {"TV2001", nullptr};
CONST CHAR8 *CONST mWorkaroundGatedByThirdSetting[] = {"TV3001", nullptr};
CONST CHAR8 *CONST mWorkaroundCommon[] = {"TV9001", nullptr};

namespace {

CONST CHAR8 *CONST mArdenA0[] = {"S22011038746", "TV4001", nullptr};
CONST CHAR8 *CONST mArdenA1[] = {"S22011038746", nullptr};
CONST CHAR8 *CONST mArdenAFamily[] = {"TV4007", nullptr};
CONST CHAR8 *CONST mArdenB0[] = {"TV4003", nullptr};
CONST CHAR8 *CONST mArdenB1[] = {"TV4004", nullptr};
CONST CHAR8 *CONST mArdenBFamily[] = {"S22011038746", "TV4002", nullptr};
CONST CHAR8 *CONST mArdenC0[] = {"S14010299479", nullptr};
CONST CHAR8 *CONST mArdenC1[] = {"TV4005", nullptr};
CONST CHAR8 *CONST mArdenCFamily[] = {"TV4006", nullptr};
CONST CHAR8 *CONST mArdenC2[] = {nullptr};
CONST CHAR8 *CONST mBrentA0[] = {"TV5001", nullptr};
CONST CHAR8 *CONST mBrentA1[] = {"TV5008", nullptr};
CONST CHAR8 *CONST mBrentAFamily[] = {"TV5002", nullptr};
CONST CHAR8 *CONST mBrentB0[] = {"TV5003", nullptr};
CONST CHAR8 *CONST mBrentB1[] = {"TV5004", nullptr};
CONST CHAR8 *CONST mBrentBFamily[] = {"S14010299479", "TV5005", nullptr};
CONST CHAR8 *CONST mBrentC0[] = {"TV5006", nullptr};
CONST CHAR8 *CONST mBrentCFamily[] = {"TV5007", nullptr};
CONST CHAR8 *CONST mArdenAll[] = {"TV4999", nullptr};
CONST CHAR8 *CONST mBrentAll[] = {"S22011038746", "TV5999", nullptr};

}  // namespace

// Specific selectors first, then one any-revision step per type.
CONST WORKAROUND_PROCESSOR_STEP mWorkaroundProcessorSteps[20] = {
    {CPU_TYPE_ARDEN, 0x2100, mArdenA0},        {CPU_TYPE_ARDEN, 0x2101, mArdenA1},
    {CPU_TYPE_ARDEN, 0x210F, mArdenAFamily},   {CPU_TYPE_ARDEN, 0x2110, mArdenB0},
    {CPU_TYPE_ARDEN, 0x2111, mArdenB1},        {CPU_TYPE_ARDEN, 0x211F, mArdenBFamily},
    {CPU_TYPE_ARDEN, 0x2120, mArdenC0},        {CPU_TYPE_ARDEN, 0x2121, mArdenC1},
    {CPU_TYPE_ARDEN, 0x212F, mArdenCFamily},   {CPU_TYPE_ARDEN, 0x2122, mArdenC2},
    {CPU_TYPE_BRENT, 0x3100, mBrentA0},        {CPU_TYPE_BRENT, 0x3101, mBrentA1},
    {CPU_TYPE_BRENT, 0x310F, mBrentAFamily},   {CPU_TYPE_BRENT, 0x3110, mBrentB0},
    {CPU_TYPE_BRENT, 0x3111, mBrentB1},        {CPU_TYPE_BRENT, 0x311F, mBrentBFamily},
    {CPU_TYPE_BRENT, 0x3120, mBrentC0},        {CPU_TYPE_BRENT, 0x312F, mBrentCFamily},
    {CPU_TYPE_ARDEN, REVISION_ANY, mArdenAll}, {CPU_TYPE_BRENT, REVISION_ANY, mBrentAll},
};
