// Runs a plug-in call so that a C++ exception, a hardware fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) or an abort() (SIGABRT) raised inside it on the calling thread is caught instead of
// ending the program.
// Faults outside a guarded call keep their usual effect.
#pragma once

namespace faultguard {

// Prepares the calling thread (alternate signal stack, handlers). Cheap after the first call;
// call it off the hot path when possible.
void PrepareThread();

// Whether an abort() inside a guarded call is caught (the default). A plug-in host process of
// its own turns this off: there an abort is the process's death, and the plug-in restarts
// fresh instead of going on in whatever state made it abort. Call before any guarded call.
void CatchAbort(bool catchAbort);

// Calls fn(context); false when it threw or faulted.
bool Run(void (*fn)(void*), void* context);

} // namespace faultguard
