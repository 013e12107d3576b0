/* Board-specific RTC set-up: supply the module, then bring the control
 * registers to a known state with the count stopped. The counters and the
 * alarm registers are left as they are: they may hold a time kept across a
 * restart. */
#include "devdrv_rtc.h"

#include "vxc_io_regrw.h"

/* Module standby register holding the RTC's bit (0: supplied). */
#define RTC_STANDBY_ADDR  (0xFCFE042CUL)
#define RTC_STANDBY       (*(volatile uint8_t *)RTC_STANDBY_ADDR)
#define RTC_STANDBY_SHIFT (0U)
#define RTC_STANDBY_BIT  (0x01U)

extern "C" {

void Userdef_RTC_Init(void) {
  volatile uint8_t dummy_buf;

  VXC_IO_RegWrite_8(&RTC_STANDBY, 0U, RTC_STANDBY_SHIFT, RTC_STANDBY_BIT);
  /* Read back so that the module is supplied before its registers are used. */
  dummy_buf = RTC_STANDBY;
  (void)dummy_buf;

  VXC_IO_RegWrite_8(&RTC_CONTROL2, 0U, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START);

  VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_B4_SHIFT, RTC_CONTROL1_B4);
  VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_CF_SHIFT, RTC_CONTROL1_CF);
  VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_AIE_SHIFT, RTC_CONTROL1_AIE);
  VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_AF_SHIFT, RTC_CONTROL1_AF);

  VXC_IO_RegWrite_8(&RTC_CONTROL2, 0U, RTC_CONTROL2_B64_SHIFT, RTC_CONTROL2_B64);
  VXC_IO_RegWrite_8(&RTC_CONTROL2, 0U, RTC_CONTROL2_B7_SHIFT, RTC_CONTROL2_B7);

  VXC_IO_RegWrite_8(&RTC_CONTROL5, 0U, RTC_CONTROL5_B10_SHIFT, RTC_CONTROL5_B10);

  VXC_IO_RegWrite_8(&RTC_CONTROL2, 1U, RTC_CONTROL2_B3_SHIFT, RTC_CONTROL2_B3);
  VXC_IO_RegWrite_8(&RTC_CONTROL2, 1U, RTC_CONTROL2_WEN_SHIFT, RTC_CONTROL2_WEN);
}

}  /* extern "C" */
