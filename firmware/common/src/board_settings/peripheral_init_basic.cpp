/* Clock set-up, the pins of external bus area 0 and its bus controller settings.
 *
 * This runs from the reset handler with the MMU and caches off and before any
 * RAM region is copied or zeroed: code, constants and the stack only, all of
 * it in the basic set-up region. */
#include "peripheral_init_basic.h"

#include <stdint.h>

#include "bsc.h"
#include "port_init.h"
#include "sections.h"

/* Plain address macros rather than pointer objects: nothing here may depend on
 * an initialised data region. */
#define CPG_REG_3FFFFF80 ((volatile uint32_t*)0x3FFFFF80UL)
#define CPG_REG_FCFE0010 ((volatile uint16_t*)0xFCFE0010UL)
#define CPG_REG_FCFE0014 ((volatile uint16_t*)0xFCFE0014UL)
#define CPG_REG_FCFE0408 ((volatile uint8_t*)0xFCFE0408UL)

/* Same arithmetic as VXC_IO_RegWrite_16, kept here so that nothing outside
 * this region is needed this early. */
SECTION_CODE_BASIC_SETUP __attribute__((noipa)) static void BasicIO_RegWrite_16(
    volatile uint16_t* ioreg, uint16_t write_value, uint16_t shift, uint16_t mask) {
  const uint32_t reg_value = *ioreg;
  const uint32_t shifted = (shift < 32U) ? (static_cast<uint32_t>(write_value) << shift) : 0U;
  *ioreg = static_cast<uint16_t>((reg_value & ~static_cast<uint32_t>(mask)) | shifted);
}

/* The eleven writes that give pin `pin` of port `port` its function; for the
 * pins of area 0 every function bit is 0. */
__attribute__((always_inline)) static inline void CS0_PORTSetPin(uint32_t port, uint16_t pin) {
  const uint16_t mask = static_cast<uint16_t>(1U << pin);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_7000, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_7100, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_3300, port), 1U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_3400, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_7200, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_7100, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_3500, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_3600, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_3A00, port), 0U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_7200, port), 1U, pin, mask);
  BasicIO_RegWrite_16(PORT_REG16(PORT_BANK_3400, port), 1U, pin, mask);
}

/* Address, data and control pins of external bus area 0. */
SECTION_CODE_BASIC_SETUP __attribute__((noipa)) static void CS0_PORTInit(void) {
  CS0_PORTSetPin(9U, 1U);
  CS0_PORTSetPin(9U, 0U);
  CS0_PORTSetPin(8U, 15U);
  CS0_PORTSetPin(8U, 14U);
  CS0_PORTSetPin(8U, 13U);
  CS0_PORTSetPin(7U, 6U);
}

/* Clock settings; each read-back makes its write take effect before the next. */
__attribute__((always_inline)) static inline void CPG_Init(void) {
  volatile uint32_t dummy_buf_32b;
  volatile uint8_t dummy_buf_8b;

  *CPG_REG_3FFFFF80 = 0x00000001UL;
  dummy_buf_32b = *CPG_REG_3FFFFF80;
  *CPG_REG_FCFE0010 = 0x1035U;
  *CPG_REG_FCFE0014 = 0x0001U;
  *CPG_REG_FCFE0408 = 0x0FU;
  dummy_buf_8b = *CPG_REG_FCFE0408;

  (void)dummy_buf_32b;
  (void)dummy_buf_8b;
}

extern "C" {

SECTION_CODE_BASIC_SETUP void Peripheral_BasicInit(void) {
  CPG_Init();
  CS0_PORTInit();
  V_BSC_Init(BSC_AREA_CS0);
}

} /* extern "C" */
