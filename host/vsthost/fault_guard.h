// Runs a plug-in call so that a C++ exception or a hardware fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) raised inside it on the calling thread is caught instead of ending the program.
// Faults outside a guarded call keep their usual effect.
#pragma once

namespace faultguard {

// Prepares the calling thread (alternate signal stack, handlers). Cheap after the first call;
// call it off the hot path when possible.
void PrepareThread();

// Calls fn(context); false when it threw or faulted.
bool Run(void (*fn)(void*), void* context);

} // namespace faultguard
