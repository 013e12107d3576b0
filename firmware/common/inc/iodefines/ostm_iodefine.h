/* Register layout of the interval timer (OS timer) channels. */
#ifndef OSTM_IODEFINE_H
#define OSTM_IODEFINE_H

#include <stdint.h>

struct st_ostm {
  volatile uint32_t OSTMnCMP; /* 0x00 compare value: the interval in counts */
  volatile uint32_t OSTMnCNT; /* 0x04 current count */
  volatile uint8_t dummy1[8]; /* 0x08 */
  volatile uint8_t OSTMnTE;   /* 0x10 count enable status */
  volatile uint8_t dummy2[3]; /* 0x11 */
  volatile uint8_t OSTMnTS;   /* 0x14 start: write 1 */
  volatile uint8_t dummy3[3]; /* 0x15 */
  volatile uint8_t OSTMnTT;   /* 0x18 stop: write 1 */
  volatile uint8_t dummy4[7]; /* 0x19 */
  volatile uint8_t OSTMnCTL;  /* 0x20 control: bit 1 counting mode */
};

#ifdef __cplusplus
static_assert(__builtin_offsetof(st_ostm, OSTMnCNT) == 0x04, "st_ostm layout");
static_assert(__builtin_offsetof(st_ostm, OSTMnTE) == 0x10, "st_ostm layout");
static_assert(__builtin_offsetof(st_ostm, OSTMnTS) == 0x14, "st_ostm layout");
static_assert(__builtin_offsetof(st_ostm, OSTMnTT) == 0x18, "st_ostm layout");
static_assert(__builtin_offsetof(st_ostm, OSTMnCTL) == 0x20, "st_ostm layout");
#endif

#define OSTM0 (*(volatile struct st_ostm*)0xFCFEC000UL)
#define OSTM1 (*(volatile struct st_ostm*)0xFCFEC400UL)

#define OSTM_COUNT (2)
#define OSTM_ADDRESS_LIST \
  { &OSTM0, &OSTM1 }

#define OSTM0CMP OSTM0.OSTMnCMP
#define OSTM0CNT OSTM0.OSTMnCNT
#define OSTM0TE OSTM0.OSTMnTE
#define OSTM0TS OSTM0.OSTMnTS
#define OSTM0TT OSTM0.OSTMnTT
#define OSTM0CTL OSTM0.OSTMnCTL
#define OSTM1CMP OSTM1.OSTMnCMP
#define OSTM1CNT OSTM1.OSTMnCNT
#define OSTM1TE OSTM1.OSTMnTE
#define OSTM1TS OSTM1.OSTMnTS
#define OSTM1TT OSTM1.OSTMnTT
#define OSTM1CTL OSTM1.OSTMnCTL

#endif /* OSTM_IODEFINE_H */
