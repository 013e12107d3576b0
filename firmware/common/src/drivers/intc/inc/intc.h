/* Interrupt controller driver (GIC, architecture version 1 register set) and
 * the IRQ/FIQ dispatch.
 *
 * The dispatch, the board functions and the handler table run from on-chip
 * RAM; only the main flow calls the V_INTC_ operations, none of which is
 * protected against interrupts. */
#ifndef INTC_H
#define INTC_H

#include <stdint.h>

/* Interrupt IDs run from 0 to INTC_ID_TOTAL - 1. */
#define INTC_ID_TOTAL (587U)

/* Words of each register array that V_INTC_Init walks. */
#define INTC_ICDISR_REG_TOTAL ((INTC_ID_TOTAL / 32U) + 1U)
#define INTC_ICDICFR_REG_TOTAL ((INTC_ID_TOTAL / 16U) + 1U)
#define INTC_ICDIPR_REG_TOTAL ((INTC_ID_TOTAL / 4U) + 1U)
#define INTC_ICDIPTR_REG_TOTAL ((INTC_ID_TOTAL / 4U) + 1U)
#define INTC_ICDISER_REG_TOTAL ((INTC_ID_TOTAL / 32U) + 1U)
#define INTC_ICDICER_REG_TOTAL ((INTC_ID_TOTAL / 32U) + 1U)

/* Priority and mask levels, 0 (highest) to 31; they sit in bits 7..3. */
#define INTC_LEVEL_TOTAL (32U)
#define INTC_LEVEL_SHIFT (3U)
#define INTC_LEVEL_MASK (0xF8U)

/* int_sense passed to a handler and to V_INTC_SetConfiguration. */
#define INTC_LEVEL_SENSITIVE (0U)
#define INTC_EDGE_TRIGGER (1U)

/* Only these IDs may be reconfigured; the rest keep the initial table. */
#define INTC_CONFIGURABLE_ID_MIN (416U)

/* Distributor. */
#define INTC_ICDDCR ((volatile uint32_t*)0xE8201000UL)
#define INTC_ICDISR ((volatile uint32_t*)0xE8201080UL)
#define INTC_ICDISER ((volatile uint32_t*)0xE8201100UL)
#define INTC_ICDICER ((volatile uint32_t*)0xE8201180UL)
#define INTC_ICDICPR ((volatile uint32_t*)0xE8201280UL)
#define INTC_ICDABR ((volatile uint32_t*)0xE8201300UL)
#define INTC_ICDIPR ((volatile uint32_t*)0xE8201400UL)
#define INTC_ICDIPTR ((volatile uint32_t*)0xE8201800UL)
#define INTC_ICDICFR ((volatile uint32_t*)0xE8201C00UL)

/* CPU interface. */
#define INTC_ICCICR ((volatile uint32_t*)0xE8202000UL)
#define INTC_ICCPMR ((volatile uint32_t*)0xE8202004UL)
#define INTC_ICCBPR ((volatile uint32_t*)0xE8202008UL)
#define INTC_ICCIAR ((volatile uint32_t*)0xE820200CUL)
#define INTC_ICCEOIR ((volatile uint32_t*)0xE8202010UL)
#define INTC_ICCHPIR ((volatile uint32_t*)0xE8202018UL)

/* ID field of ICCIAR / ICCEOIR. */
#define INTC_ICCIAR_ID_MASK (0x3FFU)

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*intc_func_t)(uint32_t int_sense);

extern intc_func_t intc_func_table[INTC_ID_TOTAL];

void V_INTC_Init(void);
int32_t V_INTC_RegistIntFunc(uint16_t int_id, void (*func)(uint32_t int_sense));
int32_t V_INTC_Enable(uint16_t int_id);
int32_t V_INTC_Disable(uint16_t int_id);
int32_t V_INTC_SetPriority(uint16_t int_id, uint8_t priority);
int32_t V_INTC_SetMaskLevel(uint8_t mask_level);
void V_INTC_GetMaskLevel(uint8_t* mask_level);
int32_t V_INTC_GetPendingStatus(uint16_t int_id, uint32_t* icdicpr);
int32_t V_INTC_SetConfiguration(uint16_t int_id, uint32_t int_sense);

/* Dispatch, entered from irq_handler / fiq_handler (irqfiq_handler.S). */
void INTC_Handler_Interrupt(uint32_t icciar);
void FiqHandler_Interrupt(void);
void irq_handler(void);
void fiq_handler(void);

/* Board-specific part. */
void Userdef_INTC_RegistIntFunc(uint16_t int_id, void (*func)(uint32_t int_sense));
void Userdef_INTC_HandlerExe(uint16_t int_id, uint32_t int_sense);
void Userdef_INTC_UndefId(uint16_t int_id);
void Userdef_FIQ_HandlerExe(void);

#ifdef __cplusplus
}
#endif

#endif /* INTC_H */
