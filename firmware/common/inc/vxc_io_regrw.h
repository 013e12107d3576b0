/* Bit-field access to memory-mapped registers: one read-modify-write of a
 * field and one read of a field, for 8-, 16- and 32-bit registers. A field is
 * given by its mask in register position and the bit number of its lowest bit. */
#ifndef VXC_IO_REGRW_H
#define VXC_IO_REGRW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void VXC_IO_RegWrite_8(volatile uint8_t* ioreg, uint8_t write_value, uint8_t shift, uint8_t mask);
void VXC_IO_RegWrite_16(volatile uint16_t* ioreg, uint16_t write_value, uint16_t shift,
                        uint16_t mask);
void VXC_IO_RegWrite_32(volatile uint32_t* ioreg, uint32_t write_value, uint32_t shift,
                        uint32_t mask);
uint8_t VXC_IO_RegRead_8(volatile uint8_t* ioreg, uint8_t shift, uint8_t mask);
uint16_t VXC_IO_RegRead_16(volatile uint16_t* ioreg, uint16_t shift, uint16_t mask);
uint32_t VXC_IO_RegRead_32(volatile uint32_t* ioreg, uint32_t shift, uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif /* VXC_IO_REGRW_H */
