/* Bit-field access to memory-mapped registers. Each field write is exactly one
 * read and one write of the register at its own width; each field read is one
 * read. No state, no checks. */
#include "vxc_io_regrw.h"

#include "sections.h"

namespace {

/* A shift of 32 or more moves every bit out of a 32-bit word, as the core's
 * register-specified shifts do; C leaves it undefined, so it is spelt out. */
__attribute__((always_inline)) inline uint32_t shift_left(uint32_t value, uint32_t shift) {
  return (shift < 32U) ? (value << shift) : 0U;
}

__attribute__((always_inline)) inline uint32_t shift_right(uint32_t value, uint32_t shift) {
  return (shift < 32U) ? (value >> shift) : 0U;
}

template <typename Reg>
__attribute__((always_inline)) inline void reg_write(volatile Reg* ioreg, uint32_t write_value,
                                                     uint32_t shift, uint32_t mask) {
  const uint32_t reg_value = *ioreg;
  /* Bits above the register's width are dropped by the narrowing store. */
  *ioreg = static_cast<Reg>((reg_value & ~mask) | shift_left(write_value, shift));
}

template <typename Reg>
__attribute__((always_inline)) inline Reg reg_read(volatile Reg* ioreg, uint32_t shift,
                                                   uint32_t mask) {
  const uint32_t reg_value = *ioreg;
  return static_cast<Reg>(shift_right(reg_value & mask, shift));
}

}  // namespace

extern "C" {

SECTION_CODE_IO_REGRW void VXC_IO_RegWrite_8(volatile uint8_t* ioreg, uint8_t write_value,
                                             uint8_t shift, uint8_t mask) {
  reg_write(ioreg, write_value, shift, mask);
}

SECTION_CODE_IO_REGRW void VXC_IO_RegWrite_16(volatile uint16_t* ioreg, uint16_t write_value,
                                              uint16_t shift, uint16_t mask) {
  reg_write(ioreg, write_value, shift, mask);
}

SECTION_CODE_IO_REGRW void VXC_IO_RegWrite_32(volatile uint32_t* ioreg, uint32_t write_value,
                                              uint32_t shift, uint32_t mask) {
  reg_write(ioreg, write_value, shift, mask);
}

SECTION_CODE_IO_REGRW uint8_t VXC_IO_RegRead_8(volatile uint8_t* ioreg, uint8_t shift,
                                               uint8_t mask) {
  return reg_read(ioreg, shift, mask);
}

SECTION_CODE_IO_REGRW uint16_t VXC_IO_RegRead_16(volatile uint16_t* ioreg, uint16_t shift,
                                                 uint16_t mask) {
  return reg_read(ioreg, shift, mask);
}

SECTION_CODE_IO_REGRW uint32_t VXC_IO_RegRead_32(volatile uint32_t* ioreg, uint32_t shift,
                                                 uint32_t mask) {
  return reg_read(ioreg, shift, mask);
}

} /* extern "C" */
