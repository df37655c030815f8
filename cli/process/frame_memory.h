// Whole frames come and go at the same few sizes, on every worker at once. Kept by the process
// once it has them, the next frame reuses their pages instead of the system unmapping them and
// faulting them in afresh, which every worker would wait on, one at a time.
#pragma once

namespace cli {

// Before any other thread starts: one heap for every thread (a thread's own heap cannot hold a
// 16-bit 4K frame), large blocks taken from it rather than mapped one by one, and its free top
// kept. Does nothing where the C library has no such settings.
void KeepFrameMemory();

}  // namespace cli
