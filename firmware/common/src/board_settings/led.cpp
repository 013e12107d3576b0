/* Heartbeat LED. LedOn and LedOff run in interrupt context. */
#include "led.h"

#include <stdint.h>

#include "vxc_io_regrw.h"

/* Port 4's register in each bank: the level, then the pin set-up banks. */
#define LED_LEVEL_REG ((volatile uint16_t*)0xFCFE3010UL)
#define LED_SETUP_3310 ((volatile uint16_t*)0xFCFE3310UL)
#define LED_SETUP_3410 ((volatile uint16_t*)0xFCFE3410UL)
#define LED_SETUP_7010 ((volatile uint16_t*)0xFCFE7010UL)
#define LED_SETUP_7110 ((volatile uint16_t*)0xFCFE7110UL)
#define LED_SETUP_7210 ((volatile uint16_t*)0xFCFE7210UL)

#define LED_SHIFT (10U)
#define LED_MASK (0x0400U)
#define LED_LEVEL_LIT (0U)
#define LED_LEVEL_DARK (1U)

extern "C" {

void LedInit(void) {
  VXC_IO_RegWrite_16(LED_SETUP_7010, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_SETUP_7110, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_SETUP_3310, 1U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_SETUP_3410, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_SETUP_7210, 0U, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_SETUP_7110, 0U, LED_SHIFT, LED_MASK);
  /* The level is set while the pin is still an input, so it never drives
   * the LED on for an instant. */
  VXC_IO_RegWrite_16(LED_LEVEL_REG, LED_LEVEL_DARK, LED_SHIFT, LED_MASK);
  VXC_IO_RegWrite_16(LED_SETUP_3310, 0U, LED_SHIFT, LED_MASK);
}

void LedOn(void) {
  VXC_IO_RegWrite_16(LED_LEVEL_REG, LED_LEVEL_LIT, LED_SHIFT, LED_MASK);
}

void LedOff(void) {
  VXC_IO_RegWrite_16(LED_LEVEL_REG, LED_LEVEL_DARK, LED_SHIFT, LED_MASK);
}

} /* extern "C" */
