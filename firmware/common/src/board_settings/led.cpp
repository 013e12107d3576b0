/* Heartbeat LED. LedOn and LedOff run in interrupt context. */
#include "led.h"

#include <stdint.h>

#include "vxc_io_regrw.h"

#define LED_P4 ((volatile uint16_t*)0xFCFE3010UL)  /* level */
#define LED_PM4 ((volatile uint16_t*)0xFCFE3310UL) /* set-up banks, port 4 */
#define LED_PMC4 ((volatile uint16_t*)0xFCFE3410UL)
#define LED_PIBC4 ((volatile uint16_t*)0xFCFE7010UL)
#define LED_PBDC4 ((volatile uint16_t*)0xFCFE7110UL)
#define LED_PIPC4 ((volatile uint16_t*)0xFCFE7210UL)

#define LED_SHIFT (10U)
#define LED_MASK (0x0400U)
#define LED_LEVEL_LIT (0U)
#define LED_LEVEL_DARK (1U)

extern "C" {

void LedInit(void) {
  VXC_IO_RegWrite_16(LED_PIBC4, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_PBDC4, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_PM4, 1U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_PMC4, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_PIPC4, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_PBDC4, 0U, LED_SHIFT, LED_MASK);
  /* The level is set while the pin is still an input, so it never drives
   * the LED on for an instant. */
  VXC_IO_RegWrite_16(LED_P4, LED_LEVEL_DARK, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_PM4, 0U, LED_SHIFT, LED_MASK);
}

void LedOn(void) {
  VXC_IO_RegWrite_16(LED_P4, LED_LEVEL_LIT, LED_SHIFT, LED_MASK);
}

void LedOff(void) {
  VXC_IO_RegWrite_16(LED_P4, LED_LEVEL_DARK, LED_SHIFT, LED_MASK);
}

} /* extern "C" */
