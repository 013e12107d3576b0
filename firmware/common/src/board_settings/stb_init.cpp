/* Standby control registers at their start-up values. A 0 module standby bit
 * keeps its module running; the RTC, interval timer 0 and serial channel 2 are
 * among those released here. */
#include "stb_init.h"

#include <stdint.h>

#include "sections.h"

namespace {

struct StbSetting {
  uintptr_t addr;
  uint8_t value;
};

constexpr StbSetting STB_SETTINGS[] = {
    {0xFCFE0024UL, 0x6AU}, {0xFCFE0420UL, 0x00U}, {0xFCFE0424UL, 0x00U}, {0xFCFE0428UL, 0x00U},
    {0xFCFE042CUL, 0x00U}, {0xFCFE0430UL, 0x24U}, {0xFCFE0434UL, 0x01U}, {0xFCFE0438UL, 0x00U},
    {0xFCFE043CUL, 0x00U}, {0xFCFE0440UL, 0xC0U}, {0xFCFE0444UL, 0xF0U}, {0xFCFE0470UL, 0xF9U},
};

}  // namespace

extern "C" {

SECTION_CODE_RESET void STB_Init(void) {
  volatile uint8_t dummy_buf;

  for (const StbSetting& setting : STB_SETTINGS) {
    volatile uint8_t* const reg = reinterpret_cast<volatile uint8_t*>(setting.addr);
    *reg = setting.value;
    /* Read back so the write has taken effect before the next register. */
    dummy_buf = *reg;
  }
  (void)dummy_buf;
}

} /* extern "C" */
