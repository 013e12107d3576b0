/* The floating-point hook of the run-time start. No floating-point
 * instruction may run before Enable_VFP, so this function computes nothing. */
#include "vfp_init.h"

#include "sections.h"

extern "C" SECTION_CODE_FPU_INIT void $Sub$$_fp_init(void) {
  Enable_VFP();
  $Super$$_fp_init();
}
