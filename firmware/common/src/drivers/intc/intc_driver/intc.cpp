/* Interrupt controller driver: set-up of the distributor and the CPU
 * interface, and the per-interrupt operations of the main flow. Every
 * register access is a plain 32-bit access. */
#include <stdint.h>

#include "intc.h"

/* Initial ICDICFR contents, word n for IDs 16n to 16n+15: the upper bit of
 * each two-bit field marks an edge-triggered source. */
static const uint32_t intc_icdicfrn_table[INTC_ICDICFR_REG_TOTAL] = {
    0xAAAAAAAAUL, 0x00000055UL, 0xFFFD5555UL, 0x555FFFFFUL, /* IDs   0 ..  63 */
    0x55555555UL, 0x55555555UL, 0x55555555UL, 0x55555555UL, /* IDs  64 .. 127 */
    0x5555F555UL, 0x55555555UL, 0x55555555UL, 0xF5555555UL, /* IDs 128 .. 191 */
    0xF555F555UL, 0x5555F555UL, 0x55555555UL, 0x55555555UL, /* IDs 192 .. 255 */
    0x55555555UL, 0xFD555555UL, 0x55555557UL, 0x55555555UL, /* IDs 256 .. 319 */
    0xFFD55555UL, 0x5F55557FUL, 0xFD55555FUL, 0x55555557UL, /* IDs 320 .. 383 */
    0x55555555UL, 0x55555555UL, 0x55555555UL, 0x55555555UL, /* IDs 384 .. 447 */
    0x55555555UL, 0x55555555UL, 0x55555555UL, 0x55555555UL, /* IDs 448 .. 511 */
    0x55555555UL, 0x55555555UL, 0x55555555UL, 0x55555555UL, /* IDs 512 .. 575 */
    0x00155555UL,                                           /* IDs 576 .. 586 */
};

#define INTC_ICDISR_ALL_SECURE (0x00000000UL)
#define INTC_ICDIPR_ALL_LOWEST (0xF8F8F8F8UL)
#define INTC_ICDIPTR_ALL_CPU0 (0x01010101UL)
#define INTC_ICDIPTR_FIRST_SPI_WORD (8U) /* IDs 0 to 31 have fixed targets */
#define INTC_ICDICER_ALL (0xFFFFFFFFUL)
#define INTC_ICCBPR_INIT (0x00000002UL)
#define INTC_ICCICR_INIT (0x00000003UL)
#define INTC_ICDDCR_INIT (0x00000001UL)

extern "C" {

void V_INTC_Init(void) {
  uint32_t n;

  for (n = 0U; n < INTC_ICDISR_REG_TOTAL; n++) {
    INTC_ICDISR[n] = INTC_ICDISR_ALL_SECURE;
  }
  for (n = 0U; n < INTC_ICDICFR_REG_TOTAL; n++) {
    INTC_ICDICFR[n] = intc_icdicfrn_table[n];
  }
  for (n = 0U; n < INTC_ICDIPR_REG_TOTAL; n++) {
    INTC_ICDIPR[n] = INTC_ICDIPR_ALL_LOWEST;
  }
  for (n = INTC_ICDIPTR_FIRST_SPI_WORD; n < INTC_ICDIPTR_REG_TOTAL; n++) {
    INTC_ICDIPTR[n] = INTC_ICDIPTR_ALL_CPU0;
  }
  for (n = 0U; n < INTC_ICDICER_REG_TOTAL; n++) {
    INTC_ICDICER[n] = INTC_ICDICER_ALL;
  }

  (void)V_INTC_SetMaskLevel(INTC_LEVEL_TOTAL - 1U);

  *INTC_ICCBPR = INTC_ICCBPR_INIT;
  *INTC_ICCICR = INTC_ICCICR_INIT;
  /* Forwarding starts only now that everything behind it is configured. */
  *INTC_ICDDCR = INTC_ICDDCR_INIT;
}

int32_t V_INTC_RegistIntFunc(uint16_t int_id, void (*func)(uint32_t int_sense)) {
  if (int_id >= INTC_ID_TOTAL) {
    return -1;
  }
  Userdef_INTC_RegistIntFunc(int_id, func);
  return 0;
}

int32_t V_INTC_Enable(uint16_t int_id) {
  if (int_id >= INTC_ID_TOTAL) {
    return -1;
  }
  /* Set-enable bits ignore zeros: no read-modify-write needed. */
  INTC_ICDISER[int_id / 32U] = 1UL << (int_id % 32U);
  return 0;
}

int32_t V_INTC_Disable(uint16_t int_id) {
  if (int_id >= INTC_ID_TOTAL) {
    return -1;
  }
  INTC_ICDICER[int_id / 32U] = 1UL << (int_id % 32U);
  return 0;
}

int32_t V_INTC_SetPriority(uint16_t int_id, uint8_t priority) {
  if ((int_id >= INTC_ID_TOTAL) || (priority >= INTC_LEVEL_TOTAL)) {
    return -1;
  }
  const uint32_t byte_shift = (int_id % 4U) * 8U;
  uint32_t icdipr = INTC_ICDIPR[int_id / 4U];
  icdipr &= ~(0xFFUL << byte_shift);
  icdipr |= ((uint32_t)priority << INTC_LEVEL_SHIFT) << byte_shift;
  INTC_ICDIPR[int_id / 4U] = icdipr;
  return 0;
}

int32_t V_INTC_SetMaskLevel(uint8_t mask_level) {
  if (mask_level >= INTC_LEVEL_TOTAL) {
    return -1;
  }
  *INTC_ICCPMR = (uint32_t)mask_level << INTC_LEVEL_SHIFT;
  /* Read back so that the new mask is in force before the caller goes on. */
  (void)*INTC_ICCPMR;
  return 0;
}

void V_INTC_GetMaskLevel(uint8_t* mask_level) {
  const uint32_t iccpmr = *INTC_ICCPMR;
  *mask_level = (uint8_t)((iccpmr & INTC_LEVEL_MASK) >> INTC_LEVEL_SHIFT);
}

int32_t V_INTC_GetPendingStatus(uint16_t int_id, uint32_t* icdicpr) {
  if (int_id >= INTC_ID_TOTAL) {
    return -1;
  }
  const uint32_t pending = INTC_ICDICPR[int_id / 32U];
  *icdicpr = (pending >> (int_id % 32U)) & 1UL;
  return 0;
}

int32_t V_INTC_SetConfiguration(uint16_t int_id, uint32_t int_sense) {
  if ((int_id < INTC_CONFIGURABLE_ID_MIN) || (int_id >= INTC_ID_TOTAL) ||
      (int_sense > INTC_EDGE_TRIGGER)) {
    return -1;
  }
  const uint32_t edge_bit = 1UL << (((int_id % 16U) * 2U) + 1U);
  uint32_t icdicfr = INTC_ICDICFR[int_id / 16U];
  if (INTC_EDGE_TRIGGER == int_sense) {
    icdicfr |= edge_bit;
  } else {
    icdicfr &= ~edge_bit;
  }
  INTC_ICDICFR[int_id / 16U] = icdicfr;
  return 0;
}

} /* extern "C" */
