/* This board's bus controller settings, one function per chip-select area.
 * Areas 0 and 1 hold static memory, areas 2 and 3 SDRAM; 4 and 5 are unused. */
#include "bsc.h"
#include "sections.h"

/* Plain address macros rather than pointer objects: this runs before any data
 * region is initialised. Area k has its first configuration register at
 * 0x3FFFC004 + 4k and its second at 0x3FFFC028 + 4k. */
#define BSC_AREA_REG1(k) ((volatile uint32_t*)(0x3FFFC004UL + (4UL * (k))))
#define BSC_AREA_REG2(k) ((volatile uint32_t*)(0x3FFFC028UL + (4UL * (k))))
#define BSC_SDRAM_COMMON ((volatile uint32_t*)0x3FFFC04CUL)
#define BSC_SDRAM_GUARDED_50 ((volatile uint32_t*)0x3FFFC050UL)
#define BSC_SDRAM_GUARDED_58 ((volatile uint32_t*)0x3FFFC058UL)

#define BSC_CS3_SETTLE_COUNT (100)

extern "C" {

SECTION_CODE_BASIC_SETUP void Userdef_BSC_CS0Init(void) {
  *BSC_AREA_REG1(0U) = 0x10000C00UL;
  *BSC_AREA_REG2(0U) = 0x00000B40UL;
}

SECTION_CODE_BASIC_SETUP void Userdef_BSC_CS1Init(void) {
  *BSC_AREA_REG1(1U) = 0x10000C00UL;
  *BSC_AREA_REG2(1U) = 0x00000B40UL;
}

SECTION_CODE_BASIC_SETUP void Userdef_BSC_CS2Init(void) {
  *BSC_AREA_REG1(2U) = 0x00004C00UL;
  *BSC_AREA_REG2(2U) = 0x00000480UL;
  *reinterpret_cast<volatile uint16_t*>(SDRAM_MODE_CS2) = 0U;
}

SECTION_CODE_BASIC_SETUP void Userdef_BSC_CS3Init(void) {
  /* Let the SDRAM settle after power-up before it is configured. */
  /* Test and post-decrement in one step (C++20 has no -- on a volatile):
   * 101 tests, the last one false, leaving cnt at -1. */
  volatile int32_t cnt = BSC_CS3_SETTLE_COUNT;
  for (;;) {
    const int32_t tested = cnt;
    cnt = tested - 1;
    if (tested <= 0) {
      break;
    }
  }

  *BSC_AREA_REG1(3U) = 0x00004C00UL;
  *BSC_AREA_REG2(3U) = 0x00002492UL;
  *BSC_SDRAM_COMMON = 0x00120812UL;
  *BSC_SDRAM_GUARDED_58 = BSC_GUARDED_VALUE(0x0020U);
  *BSC_SDRAM_GUARDED_50 = BSC_GUARDED_VALUE(0x0010U);
  *reinterpret_cast<volatile uint16_t*>(SDRAM_MODE_CS3) = 0U;
}

SECTION_CODE_BASIC_SETUP void Userdef_BSC_CS4Init(void) {}

SECTION_CODE_BASIC_SETUP void Userdef_BSC_CS5Init(void) {}

} /* extern "C" */
