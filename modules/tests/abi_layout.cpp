// Compiled on its own for both pointer widths: the layout checks live in the header.
#include "../sdk/module_abi.h"
