/* Bus controller driver: hands each selected chip-select area to its board
 * function, lowest area first. */
#include "bsc.h"
#include "sections.h"

extern "C" {

SECTION_CODE_BASIC_SETUP void V_BSC_Init(uint8_t area) {
  /* Always in ascending order. Area 3 writes the common SDRAM registers that
   * area 2's mode write relies on, so the start-up selects area 3 in an
   * earlier call than area 2. */
  if ((area & BSC_AREA_CS0) != 0U) {
    Userdef_BSC_CS0Init();
  }
  if ((area & BSC_AREA_CS1) != 0U) {
    Userdef_BSC_CS1Init();
  }
  if ((area & BSC_AREA_CS2) != 0U) {
    Userdef_BSC_CS2Init();
  }
  if ((area & BSC_AREA_CS3) != 0U) {
    Userdef_BSC_CS3Init();
  }
  if ((area & BSC_AREA_CS4) != 0U) {
    Userdef_BSC_CS4Init();
  }
  if ((area & BSC_AREA_CS5) != 0U) {
    Userdef_BSC_CS5Init();
  }
}

} /* extern "C" */
