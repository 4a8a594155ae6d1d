/* The firmware's module globals on the host bench (firmware/Host/ModuleDataSection.h): one
   output section at a fixed address of the emulated machine, 0x44000000, the first page past
   the bench's RAM (0x40000000-0x43FFFFFF). Above the rest of the executable, so that the
   program break, which starts past the highest segment, cannot grow into the RAM.

   The objects are placed in order of their names, not in the order a link happens to pull them
   from the archive, so every executable that runs the driver (which pulls every object that
   defines a module global, through firmware/Host/ModuleData.cpp) lays them out alike; within an
   object the compiler keeps the order of definition (GCC: -fno-toplevel-reorder). */
SECTIONS
{
  tollvane_module_data 0x44000000 :
  {
    KEEP(SORT_BY_NAME(*)(tollvane_module_data))
  }
}
INSERT AFTER .bss;
