/* Board set-up of serial channel 2: supply, stop, directions, flags, line
 * values. The channel starts running once its pins are set (see siochar). */
#include "scif_uart.h"
#include "vxc_io_regrw.h"

extern "C" {

void Userdef_SCIF2_UART_Init(uint8_t mode, uint16_t cks, uint8_t scbrr) {
  volatile uint8_t dummy_buf;

  VXC_IO_RegWrite_8(SCIF2_STANDBY_REG8, 0U, SCIF2_STANDBY_SHIFT, SCIF2_STANDBY_MASK);
  /* The supply must be on before the channel's registers are touched. */
  dummy_buf = *SCIF2_STANDBY_REG8;
  (void)dummy_buf;

  *SCIF2_CONTROL_REG16 = 0x0000U;

  if ((mode & SCIF_UART_MODE_TX) != 0U) {
    VXC_IO_RegWrite_16(SCIF2_DIRECTION_REG16, 1U, SCIF2_DIRECTION_TX_SHIFT,
                       SCIF2_DIRECTION_TX_MASK);
  }
  if ((mode & SCIF_UART_MODE_RX) != 0U) {
    VXC_IO_RegWrite_16(SCIF2_DIRECTION_REG16, 1U, SCIF2_DIRECTION_RX_SHIFT,
                       SCIF2_DIRECTION_RX_MASK);
  }

  /* Flags clear only when written 0 after being read as 1: read, then write. */
  const uint16_t status = *SCIF2_STATUS_REG16;
  *SCIF2_STATUS_REG16 = static_cast<uint16_t>(status & SCIF2_STATUS_INIT_CLEAR);
  VXC_IO_RegWrite_16(SCIF2_ERROR_REG16, 0U, SCIF2_ERROR_SHIFT, SCIF2_ERROR_MASK);

  VXC_IO_RegWrite_16(SCIF2_CONTROL_REG16, 0U, SCIF2_CONTROL_LOW_SHIFT, SCIF2_CONTROL_LOW_MASK);
  *SCIF2_CKS_REG16 = static_cast<uint16_t>(cks & 3U);
  *SCIF2_AUX_REG16 = 0x0000U;
  *SCIF2_SCBRR_REG8 = scbrr;

  if (mode == SCIF_UART_MODE_RW) {
    *SCIF2_DIRECTION_REG16 = SCIF2_DIRECTION_RW;
  } else if (mode == SCIF_UART_MODE_TX) {
    *SCIF2_DIRECTION_REG16 = SCIF2_DIRECTION_TX_ONLY;
  } else if (mode == SCIF_UART_MODE_RX) {
    *SCIF2_DIRECTION_REG16 = SCIF2_DIRECTION_RX_ONLY;
  } else {
    /* The driver passes 1 to 3 only. */
  }

  const uint16_t finish = *SCIF2_FINISH_REG16;
  *SCIF2_FINISH_REG16 = static_cast<uint16_t>(finish | SCIF2_FINISH_BITS);
}

} /* extern "C" */
