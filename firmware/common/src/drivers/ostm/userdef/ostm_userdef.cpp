/* Board-specific part of the interval timer driver: channel 0 is the
 * heartbeat, channel 1 is not used on this board. */
#include <stdint.h>

#include "intc.h"
#include "ostm.h"
#include "ostm_iodefine.h"
#include "vxc_io_regrw.h"

/* Module standby register of the timer; bit 1 supplies channel 0. */
#define OSTM_STANDBY (*(volatile uint8_t*)0xFCFE0428UL)
#define OSTM_STANDBY_CH0_SHIFT (1U)
#define OSTM_STANDBY_CH0 (0x02U)

#define OSTM_CTL_MODE_SHIFT (1U)
#define OSTM_CTL_MODE (0x02U)
#define OSTM_CTL_BIT0_SHIFT (0U)
#define OSTM_CTL_BIT0 (0x01U)

extern "C" {

int32_t Userdef_OSTM0_Init(uint32_t mode, uint32_t cycle) {
  /* Checked in floating point against the exact limit, before any access. */
  if ((double)cycle > MAX_CYCLE_msec) {
    return -1;
  }

  VXC_IO_RegWrite_8(&OSTM_STANDBY, 0U, OSTM_STANDBY_CH0_SHIFT, OSTM_STANDBY_CH0);
  volatile uint8_t dummy_buf = OSTM_STANDBY;
  (void)dummy_buf;

  OSTM0.OSTMnTT = 1U;
  VXC_IO_RegWrite_8(&OSTM0.OSTMnCTL, (uint8_t)mode, OSTM_CTL_MODE_SHIFT, OSTM_CTL_MODE);
  VXC_IO_RegWrite_8(&OSTM0.OSTMnCTL, 0U, OSTM_CTL_BIT0_SHIFT, OSTM_CTL_BIT0);
  /* Exact in 32 bits for every accepted cycle (128850 ms gives 4294957050). */
  OSTM0.OSTMnCMP = cycle * OSTM_COUNTS_PER_msec;

  (void)V_INTC_RegistIntFunc(OSTM0_INT_ID, Sample_OSTM0_Interrupt);
  (void)V_INTC_SetPriority(OSTM0_INT_ID, OSTM0_INT_PRIORITY);
  (void)V_INTC_Enable(OSTM0_INT_ID);
  return 0;
}

int32_t Userdef_OSTM1_Init(uint32_t mode, uint32_t cycle) {
  (void)mode;
  (void)cycle;
  return 0;
}

} /* extern "C" */
