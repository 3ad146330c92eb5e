// Where the x86 vector routines and the processor feature query are built. KESSA_PORTABLE
// builds the plain paths only, as on other architectures, so they can be tested anywhere.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && !defined(KESSA_PORTABLE)
#define KESSA_X86 1
#else
#define KESSA_X86 0
#endif
