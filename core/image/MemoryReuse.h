// How the program's large blocks are kept. Pictures and planes of many
// megabytes are taken from the heap and, once freed, kept there for the next
// one, instead of being mapped from the system and handed back each time:
// a freshly mapped block is cleared by the system page by page as it is
// first touched, and each block handed back stops every processor to flush
// its address cache. The setting is made once, before main runs, in every
// program that links the core.
#pragma once

namespace gr::MemoryReuse {

// Hands the free memory that the heap keeps back to the system: called when
// an effect run ends, so that the desktop program does not keep the run's
// working storage.
void ReturnFreeMemory();

}  // namespace gr::MemoryReuse
