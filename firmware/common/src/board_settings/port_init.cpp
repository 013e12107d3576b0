/* Pin functions of the board's peripheral signals. The LED pin, the serial
 * channel's pins and those of bus area 0 are set up by their own modules. */
#include "port_init.h"

#include "sections.h"
#include "vxc_io_regrw.h"

namespace {

struct PortPin {
  uint8_t port;
  uint8_t pin;
  uint8_t function; /* bit i: function bit i */
};

constexpr PortPin PORT_PINS[] = {
    {7U, 2U, 0x0U}, {7U, 3U, 0x0U}, {7U, 4U, 0x0U}, {7U, 5U, 0x0U},
    {7U, 7U, 0x0U}, {3U, 7U, 0x6U}, {5U, 8U, 0x5U}, {7U, 1U, 0x0U},
};

}  // namespace

/* The eleven single-bit writes that give one pin its function. */
SECTION_CODE_RESET static void PORT_SetPinFunction(const PortPin& p) {
  const uint16_t shift = p.pin;
  const uint16_t mask = static_cast<uint16_t>(1U << p.pin);
  const uint16_t fn0 = static_cast<uint16_t>(p.function & 1U);
  const uint16_t fn1 = static_cast<uint16_t>((p.function >> 1) & 1U);
  const uint16_t fn2 = static_cast<uint16_t>((p.function >> 2) & 1U);

  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7000, p.port), 0U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7100, p.port), 0U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3300, p.port), 1U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3400, p.port), 0U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7200, p.port), 0U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7100, p.port), 0U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3500, p.port), fn0, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3600, p.port), fn1, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3A00, p.port), fn2, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_7200, p.port), 1U, shift, mask);
  VXC_IO_RegWrite_16(PORT_REG16(PORT_BANK_3400, p.port), 1U, shift, mask);
}

extern "C" {

SECTION_CODE_RESET void PORT_Init(void) {
  for (const PortPin& p : PORT_PINS) {
    PORT_SetPinFunction(p);
  }
}

} /* extern "C" */
