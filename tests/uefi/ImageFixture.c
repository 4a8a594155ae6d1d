/* A tiny boot-service driver for the image checker's tests. By default its module entry reads
   a table of absolute addresses, so that the linked image needs base relocations.
   NO_ABSOLUTE_ADDRESSES leaves the table out (an image without relocations); IMPORT calls a
   function of another image (an image with an import table); EXPORTER builds that other image;
   STATIC_CONSTRUCTOR adds a function the compiler lists for a C runtime to call before the entry. */
typedef unsigned long long UINTN;

#if defined(EXPORTER)
__declspec(dllexport) UINTN Imported(void) { return 1; }
#else

#if defined(IMPORT)
__declspec(dllimport) UINTN Imported(void);
#endif

#if !defined(NO_ABSOLUTE_ADDRESSES)
static UINTN Value;
UINTN *volatile gTable[2] = {&Value, &Value};
#endif

#if defined(STATIC_CONSTRUCTOR)
/* A volatile source keeps the compiler from running the constructor at compile time. */
static volatile UINTN Source = 1;
static UINTN Initialised;
__attribute__((constructor)) static void Initialise(void) { Initialised = Source; }
#endif

/* An exported-looking function the image could wrongly be entered at. */
UINTN NotTheEntry(void *ImageHandle, void *SystemTable) {
  UINTN Result = (UINTN)ImageHandle ^ (UINTN)SystemTable;
#if !defined(NO_ABSOLUTE_ADDRESSES)
  Result += (UINTN)gTable[1];
#endif
#if defined(IMPORT)
  Result += Imported();
#endif
#if defined(STATIC_CONSTRUCTOR)
  Result += Initialised;
#endif
  return Result;
}

UINTN TollvaneModuleEntryPoint(void *ImageHandle, void *SystemTable) {
  return NotTheEntry(ImageHandle, SystemTable) + 1;
}
#endif
