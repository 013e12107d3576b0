/* Board-specific RTC set-up: supply the module, then bring the control
 * registers to a known state with the count stopped. The counters and the
 * alarm registers are left as they are: they may hold a time kept across a
 * restart. */
#include "rtc.h"

#include "vxc_io_regrw.h"

/* Module standby register holding the RTC's bit (0: supplied). */
#define RTC_STBCR_ADDR  (0xFCFE042CUL)
#define RTC_STBCR       (*(volatile uint8_t *)RTC_STBCR_ADDR)
#define RTC_STBCR_SHIFT (0U)
#define RTC_STBCR_MSTP  (0x01U)

extern "C" {

void Userdef_RTC_Init(void) {
  volatile uint8_t dummy_buf;

  VXC_IO_RegWrite_8(&RTC_STBCR, 0U, RTC_STBCR_SHIFT, RTC_STBCR_MSTP);
  /* Read back so that the module is supplied before its registers are used. */
  dummy_buf = RTC_STBCR;
  (void)dummy_buf;

  VXC_IO_RegWrite_8(&RTC_RCR2, 0U, RTC_RCR2_START_SHIFT, RTC_RCR2_START);

  VXC_IO_RegWrite_8(&RTC_RCR1, 0U, RTC_RCR1_B4_SHIFT, RTC_RCR1_B4);
  VXC_IO_RegWrite_8(&RTC_RCR1, 0U, RTC_RCR1_CF_SHIFT, RTC_RCR1_CF);
  VXC_IO_RegWrite_8(&RTC_RCR1, 0U, RTC_RCR1_AIE_SHIFT, RTC_RCR1_AIE);
  VXC_IO_RegWrite_8(&RTC_RCR1, 0U, RTC_RCR1_AF_SHIFT, RTC_RCR1_AF);

  VXC_IO_RegWrite_8(&RTC_RCR2, 0U, RTC_RCR2_B64_SHIFT, RTC_RCR2_B64);
  VXC_IO_RegWrite_8(&RTC_RCR2, 0U, RTC_RCR2_B7_SHIFT, RTC_RCR2_B7);

  VXC_IO_RegWrite_8(&RTC_RCR5, 0U, RTC_RCR5_B10_SHIFT, RTC_RCR5_B10);

  VXC_IO_RegWrite_8(&RTC_RCR2, 1U, RTC_RCR2_B3_SHIFT, RTC_RCR2_B3);
  VXC_IO_RegWrite_8(&RTC_RCR2, 1U, RTC_RCR2_WEN_SHIFT, RTC_RCR2_WEN);
}

}  /* extern "C" */
