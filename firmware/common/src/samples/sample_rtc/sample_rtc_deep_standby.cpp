/* Entry into deep standby, ended by the RTC alarm with a restart from the
 * reset vector. Every write that must take effect before the next step is
 * read back at the same width. */
#include <stdint.h>

#include "sample_rtc.h"
#include "vxc_io_regrw.h"

/* Clock control: the value the clock set-up writes at start-up. */
#define STB_CLOCK_SETUP_ADDR (0x3FFFFF80UL)
#define STB_CLOCK_SETUP_VALUE (0x00000001UL)

/* Deep standby control. */
#define STB_DEEP_CONTROL_ADDR (0xFCFF1802UL) /* 8-bit */
#define STB_WAKE_SOURCES_ADDR (0xFCFF1804UL) /* 16-bit: wake-up sources */
#define STB_WAKE_FLAGS_ADDR (0xFCFF1808UL)  /* 16-bit: wake-up flags */
#define STB_DEEP_CONTROL_VALUE (0x00U)
#define STB_WAKE_SOURCES_RTC_ALARM_SHIFT (6U)
#define STB_WAKE_SOURCES_RTC_ALARM (0x0040U) /* RTC alarm as wake-up source */
#define STB_WAKE_FLAGS_RTC_ALARM_SHIFT (6U)
#define STB_WAKE_FLAGS_RTC_ALARM (0x0040U)

/* Clock and standby control. */
#define STB_CPG_0010_ADDR (0xFCFE0010UL) /* 16-bit */
#define STB_CPG_0010_SHIFT (12U)
#define STB_CPG_0010_MASK (0x3000U)
#define STB_CPG_0010_VALUE (1U)
#define STB_STANDBY_ADDR (0xFCFE0020UL) /* 8-bit */
#define STB_STANDBY_DEEP (0xC0U)
#define STB_CPG_0024_ADDR (0xFCFE0024UL) /* 8-bit */
#define STB_CPG_0024_SHIFT (7U)
#define STB_CPG_0024_MASK (0x80U)

/* Bus controller, first register of the block. */
#define STB_BSC_0000_ADDR (0x3FFFC000UL) /* 32-bit */

/* GIC CPU interface control. */
#define STB_ICCICR_ADDR (0xE8202000UL) /* 32-bit */

#define REG8(addr) (*(volatile uint8_t*)(addr))
#define REG16(addr) (*(volatile uint16_t*)(addr))
#define REG32(addr) (*(volatile uint32_t*)(addr))

static void RTC_SetPinStatus(void);

void Sample_RTC_TransitionDeepStandby(void) {
  volatile uint8_t dummy8;
  volatile uint16_t dummy16;
  volatile uint32_t dummy32;

  /* Never unmasked again: the wake-up is a restart. */
  __asm__ volatile("cpsid if" ::: "memory");

  REG32(STB_CLOCK_SETUP_ADDR) = STB_CLOCK_SETUP_VALUE;
  dummy32 = REG32(STB_CLOCK_SETUP_ADDR);

  REG8(STB_DEEP_CONTROL_ADDR) = STB_DEEP_CONTROL_VALUE;
  dummy8 = REG8(STB_DEEP_CONTROL_ADDR);

  VXC_IO_RegWrite_16(&REG16(STB_WAKE_SOURCES_ADDR), 1U, STB_WAKE_SOURCES_RTC_ALARM_SHIFT, STB_WAKE_SOURCES_RTC_ALARM);
  dummy16 = REG16(STB_WAKE_SOURCES_ADDR);

  RTC_SetPinStatus();

  REG8(STB_STANDBY_ADDR) = STB_STANDBY_DEEP;
  dummy8 = REG8(STB_STANDBY_ADDR);

  /* A flag left from an earlier wake-up would be taken for this one. */
  if (1U == VXC_IO_RegRead_16(&REG16(STB_WAKE_FLAGS_ADDR), STB_WAKE_FLAGS_RTC_ALARM_SHIFT, STB_WAKE_FLAGS_RTC_ALARM)) {
    VXC_IO_RegWrite_16(&REG16(STB_WAKE_FLAGS_ADDR), 0U, STB_WAKE_FLAGS_RTC_ALARM_SHIFT, STB_WAKE_FLAGS_RTC_ALARM);
    dummy16 = REG16(STB_WAKE_FLAGS_ADDR);
  }

  REG32(STB_ICCICR_ADDR) = 0x00000000UL;
  dummy32 = REG32(STB_ICCICR_ADDR);

  (void)dummy8;
  (void)dummy16;
  (void)dummy32;

  for (;;) {
    __asm__ volatile("wfi" ::: "memory");
  }
}

/* Pin states for the standby. */
static void RTC_SetPinStatus(void) {
  volatile uint8_t dummy8;
  volatile uint16_t dummy16;

  VXC_IO_RegWrite_16(&REG16(STB_CPG_0010_ADDR), STB_CPG_0010_VALUE, STB_CPG_0010_SHIFT,
                     STB_CPG_0010_MASK);
  dummy16 = REG16(STB_CPG_0010_ADDR);

  VXC_IO_RegWrite_8(&REG8(STB_CPG_0024_ADDR), 0U, STB_CPG_0024_SHIFT, STB_CPG_0024_MASK);
  dummy8 = REG8(STB_CPG_0024_ADDR);

  VXC_IO_RegWrite_32(&REG32(STB_BSC_0000_ADDR), 1U, 1U, 0x00000002UL);
  VXC_IO_RegWrite_32(&REG32(STB_BSC_0000_ADDR), 1U, 0U, 0x00000001UL);

  (void)dummy8;
  (void)dummy16;
}
