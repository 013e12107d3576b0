/* Serial channel driver: argument checks, then the board's set-up of the
 * channel asked for. */
#include "scif_uart.h"

extern "C" {

int32_t V_SCIF_UART_Init(uint32_t channel, uint32_t mode, uint16_t cks, uint8_t scbrr) {
  if ((channel >= SCIF_UART_CHANNEL_TOTAL) || (mode == 0U) || (mode > SCIF_UART_MODE_RW) ||
      (cks > SCIF_UART_CKS_MAX)) {
    return SCIF_UART_ERROR;
  }

  /* Only channel 2 is wired on this board; the others accept and do nothing. */
  if (channel == 2U) {
    Userdef_SCIF2_UART_Init(static_cast<uint8_t>(mode), cks, scbrr);
  }
  return SCIF_UART_SUCCESS;
}

} /* extern "C" */
