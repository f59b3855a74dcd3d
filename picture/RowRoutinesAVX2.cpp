// The row routines built with AVX2 (cmake/plugin.cmake), chosen by
// RowRoutines.cpp only where the processor has it.
#define ROW_ROUTINES_BUILD avx2
#include "picture/RowRoutineBodies.h"
