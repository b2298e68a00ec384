#pragma once

// How this process's allocator gives memory back, set once at start, before the first large
// allocation: the application's main() and every benchmark program call it.
namespace ProcessMemory {

// glibc raises its thresholds for mapping and trimming memory after the first large block is freed
// (up to 32 and 64 MB). From then on a freed file's bytes, decoded streams and page images stay
// resident at the top of the worker thread's arena, where malloc_trim does not reach them: an
// export then began with the last import's file still counted. With fixed thresholds blocks of a
// megabyte or more are mapped on their own and unmapped when freed, and free space above a
// megabyte at the top of an arena is given back.
void configure();

} // namespace ProcessMemory
