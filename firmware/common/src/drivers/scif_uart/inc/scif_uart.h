/* Serial channel driver, polled, no interrupts. Channel 2 carries the console;
 * it is the only channel with a board-specific set-up. */
#ifndef SCIF_UART_H
#define SCIF_UART_H

#include <stdint.h>

#define SCIF_UART_CHANNEL_TOTAL (8U)

/* Directions of the set-up (`mode`). */
#define SCIF_UART_MODE_TX (1U)
#define SCIF_UART_MODE_RX (2U)
#define SCIF_UART_MODE_RW (3U)

#define SCIF_UART_CKS_MAX (3U)

#define SCIF_UART_SUCCESS (0)
#define SCIF_UART_ERROR (-1)

/* Channel 2 registers. */
#define SCIF2_BASE (0xE8008000UL)
#define SCIF2_CKS_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x00UL))     /* clock selection */
#define SCIF2_SCBRR_REG8 ((volatile uint8_t*)(SCIF2_BASE + 0x04UL))     /* bit rate value */
#define SCIF2_CONTROL_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x08UL)) /* channel control */
#define SCIF2_TXDATA_REG8 ((volatile uint8_t*)(SCIF2_BASE + 0x0CUL))    /* character to send */
#define SCIF2_STATUS_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x10UL))  /* status flags */
#define SCIF2_RXDATA_REG8 ((volatile uint8_t*)(SCIF2_BASE + 0x14UL))    /* received character */
#define SCIF2_DIRECTION_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x18UL))
#define SCIF2_FINISH_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x20UL)) /* set at the end */
#define SCIF2_ERROR_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x24UL))  /* bit 0: rx error */
#define SCIF2_AUX_REG16 ((volatile uint16_t*)(SCIF2_BASE + 0x28UL))

/* Channel control: receive and transmit running. */
#define SCIF2_CONTROL_RUN (0x0030U)
#define SCIF2_CONTROL_RX_SHIFT (4U)
#define SCIF2_CONTROL_RX_MASK (0x0010U)
#define SCIF2_CONTROL_LOW_SHIFT (0U)
#define SCIF2_CONTROL_LOW_MASK (0x0003U)

/* Direction set-up. */
#define SCIF2_DIRECTION_TX_SHIFT (2U)
#define SCIF2_DIRECTION_TX_MASK (0x0004U)
#define SCIF2_DIRECTION_RX_SHIFT (1U)
#define SCIF2_DIRECTION_RX_MASK (0x0002U)
#define SCIF2_DIRECTION_RW (0x0030U)
#define SCIF2_DIRECTION_TX_ONLY (0x0032U)
#define SCIF2_DIRECTION_RX_ONLY (0x0034U)

/* Status flags; a flag clears when written 0 after it was read as 1. */
#define SCIF2_STATUS_RXREADY_SHIFT (0U)
#define SCIF2_STATUS_RXREADY_MASK (0x0001U)
#define SCIF2_STATUS_RXDATA_SHIFT (1U)
#define SCIF2_STATUS_RXDATA_MASK (0x0002U) /* a received character waits */
#define SCIF2_STATUS_TXROOM_SHIFT (5U)
#define SCIF2_STATUS_TXROOM_MASK (0x0020U) /* a character can be written */
#define SCIF2_STATUS_RXERR_MASK (0x009CU)  /* bits 7, 4, 3, 2: reception error */
#define SCIF2_STATUS_INIT_CLEAR (0xFF6EU)  /* clears bits 7, 4 and 0 */
#define SCIF2_STATUS_RXERR_CLEAR (0xFF63U) /* clears bits 7, 4, 3 and 2 */
#define SCIF2_STATUS_TX_CLEAR (0xFF9FU)    /* clears bits 6 and 5 */

#define SCIF2_ERROR_SHIFT (0U)
#define SCIF2_ERROR_MASK (0x0001U)

#define SCIF2_FINISH_BITS (0x0003U)

/* Module standby: bit 5 of this register stops channel 2 when set. */
#define SCIF2_STANDBY_REG8 ((volatile uint8_t*)0xFCFE0424UL)
#define SCIF2_STANDBY_SHIFT (5U)
#define SCIF2_STANDBY_MASK (0x20U)

#ifdef __cplusplus
extern "C" {
#endif

/* Checks the arguments and sets up the channel. Returns SCIF_UART_SUCCESS, or
 * SCIF_UART_ERROR for a channel of 8 or more, a mode other than 1 to 3 or a
 * cks above 3, touching no register then. */
int32_t V_SCIF_UART_Init(uint32_t channel, uint32_t mode, uint16_t cks, uint8_t scbrr);

/* The board's set-up of channel 2 for the directions in `mode`. */
void Userdef_SCIF2_UART_Init(uint8_t mode, uint16_t cks, uint8_t scbrr);

#ifdef __cplusplus
}
#endif

#endif /* SCIF_UART_H */
