/* Board start-up entry, run by the run-time start in place of main with IRQ
 * and FIQ masked. Everything that an interrupt could depend on (controller,
 * caches, vector base) is in place before the masks are cleared. */
#include "resetprg.h"

#include <stdint.h>

#include "bsc.h"
#include "cache.h"
#include "deep_standby_cancel.h"
#include "intc.h"
#include "port_init.h"
#include "sections.h"
#include "siochar.h"
#include "stb_init.h"

/* The application's main, under a name C++ lets us call. */
extern "C" int application_main(void) __asm__("main");

namespace {
/* Bit masks of chip-select areas for V_BSC_Init. */
constexpr uint8_t kBscArea1 = 1U << 1;
constexpr uint8_t kBscArea2 = 1U << 2;
constexpr uint8_t kBscArea3 = 1U << 3;
}  // namespace

extern "C" SECTION_CODE_RESET int $Sub$$main(void) {
  /* First, before anything touches the RTC or the standby registers. */
  STB_CancelDeepStandby();
  STB_Init();
  PORT_Init();
  V_BSC_Init(kBscArea1);
  /* Area 3 before area 2: the SDRAM registers both share are written by
   * area 3's set-up. */
  V_BSC_Init(kBscArea3);
  V_BSC_Init(kBscArea2);
  V_INTC_Init();
  L1CacheInit();
  (void)io_cache_writeback();
  VbarInit();
  __asm__ volatile("cpsie if" ::: "memory");
  IoInitScif2();
  return application_main();
}
