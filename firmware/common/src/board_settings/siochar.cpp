/* The console's character channel: serial channel 2, polled, pins 0 and 2 of
 * port 3. */
#include "siochar.h"

#include "port_init.h"
#include "scif_uart.h"
#include "vxc_io_regrw.h"

#define SIOCHAR_SCIF_CHANNEL (2U)
#define SIOCHAR_SCIF_CKS (0U)
#define SIOCHAR_SCIF_SCBRR (17U)
#define SIOCHAR_PORT (3U)

/* One pin through the eleven single-bit writes of the pin set-up sequence.
 * `fn_b5` is the second write to bank 0x7100, which differs between the two
 * pins of this channel. */
static void SIOCHAR_SetPinFunction(uint16_t pin, uint16_t fn_b5, uint16_t fn0, uint16_t fn1,
                                   uint16_t fn2) {
  const uint16_t mask = static_cast<uint16_t>(1U << pin);

  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7000, SIOCHAR_PORT), 0U, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7100, SIOCHAR_PORT), 0U, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3300, SIOCHAR_PORT), 1U, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3400, SIOCHAR_PORT), 0U, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7200, SIOCHAR_PORT), 0U, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7100, SIOCHAR_PORT), fn_b5, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3500, SIOCHAR_PORT), fn0, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3600, SIOCHAR_PORT), fn1, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3A00, SIOCHAR_PORT), fn2, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7200, SIOCHAR_PORT), 1U, pin, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3400, SIOCHAR_PORT), 1U, pin, mask);
}

/* Clears the reception error with the receiver stopped, then restarts it. */
static void SIOCHAR_RecoverRxError(void) {
  VXC_IO_RegWrite_16(SCIF2_CONTROL_REG16, 0U, SCIF2_CONTROL_RX_SHIFT, SCIF2_CONTROL_RX_MASK);
  VXC_IO_RegWrite_16(SCIF2_DIRECTION_REG16, 1U, SCIF2_DIRECTION_RX_SHIFT, SCIF2_DIRECTION_RX_MASK);
  VXC_IO_RegWrite_16(SCIF2_DIRECTION_REG16, 0U, SCIF2_DIRECTION_RX_SHIFT, SCIF2_DIRECTION_RX_MASK);
  const uint16_t status = *SCIF2_STATUS_REG16;
  *SCIF2_STATUS_REG16 = static_cast<uint16_t>(status & SCIF2_STATUS_RXERR_CLEAR);
  VXC_IO_RegWrite_16(SCIF2_ERROR_REG16, 0U, SCIF2_ERROR_SHIFT, SCIF2_ERROR_MASK);
  VXC_IO_RegWrite_16(SCIF2_CONTROL_REG16, 1U, SCIF2_CONTROL_RX_SHIFT, SCIF2_CONTROL_RX_MASK);
}

extern "C" {

void IoInitScif2(void) {
  (void)V_SCIF_UART_Init(SIOCHAR_SCIF_CHANNEL, SCIF_UART_MODE_RW, SIOCHAR_SCIF_CKS,
                         SIOCHAR_SCIF_SCBRR);

  SIOCHAR_SetPinFunction(0U, 0U, 1U, 0U, 1U);
  SIOCHAR_SetPinFunction(2U, 1U, 1U, 1U, 0U);

  *SCIF2_CONTROL_REG16 = SCIF2_CONTROL_RUN;
}

int_t IoGetchar(void) {
  /* Errors are looked at once, before the wait: one that arises while waiting
   * is reported by the next call. */
  if ((*SCIF2_STATUS_REG16 & SCIF2_STATUS_RXERR_MASK) != 0U) {
    SIOCHAR_RecoverRxError();
    return -1;
  }
  if (VXC_IO_RegRead_16(SCIF2_ERROR_REG16, SCIF2_ERROR_SHIFT, SCIF2_ERROR_MASK) != 0U) {
    SIOCHAR_RecoverRxError();
    return -1;
  }

  while (VXC_IO_RegRead_16(SCIF2_STATUS_REG16, SCIF2_STATUS_RXDATA_SHIFT,
                           SCIF2_STATUS_RXDATA_MASK) == 0U) {
  }
  const int_t data = static_cast<int_t>(*SCIF2_RXDATA_REG8);

  VXC_IO_RegWrite_16(SCIF2_STATUS_REG16, 0U, SCIF2_STATUS_RXREADY_SHIFT, SCIF2_STATUS_RXREADY_MASK);
  VXC_IO_RegWrite_16(SCIF2_STATUS_REG16, 0U, SCIF2_STATUS_RXDATA_SHIFT, SCIF2_STATUS_RXDATA_MASK);
  return data;
}

void IoPutchar(int_t buffer) {
  while (VXC_IO_RegRead_16(SCIF2_STATUS_REG16, SCIF2_STATUS_TXROOM_SHIFT,
                           SCIF2_STATUS_TXROOM_MASK) == 0U) {
  }
  *SCIF2_TXDATA_REG8 = static_cast<uint8_t>(static_cast<uint32_t>(buffer) & 0xFFU);

  const uint16_t status = *SCIF2_STATUS_REG16;
  *SCIF2_STATUS_REG16 = static_cast<uint16_t>(status & SCIF2_STATUS_TX_CLEAR);
}

} /* extern "C" */
