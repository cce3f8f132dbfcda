#pragma once
// How the process's memory allocator is set up.

namespace platform {

// Lets every thread allocate from one heap instead of one per thread. The window's
// computations run on pool threads; with a heap each, memory one of them freed stays with it
// and a long history's figures cost its size again in every pool thread that touched it.
// Call at the start of main, before any thread is started. Without effect where the C
// library has no such heaps.
void share_one_heap_between_threads();

}  // namespace platform
