/* Pin functions of the board's peripheral signals, and the port register banks.
 *
 * Each bank holds one 16-bit register per port n at bank + 4 * n; bit m of it
 * belongs to pin m of port n. */
#ifndef PORT_INIT_H
#define PORT_INIT_H

#include <stdint.h>

#define PORT_BANK_3000 (0xFCFE3000UL) /* pin level (the LED is port 4 bit 10) */
#define PORT_BANK_3300 (0xFCFE3300UL)
#define PORT_BANK_3400 (0xFCFE3400UL)
#define PORT_BANK_3500 (0xFCFE3500UL) /* function bit 0 */
#define PORT_BANK_3600 (0xFCFE3600UL) /* function bit 1 */
#define PORT_BANK_3A00 (0xFCFE3A00UL) /* function bit 2 */
#define PORT_BANK_7000 (0xFCFE7000UL)
#define PORT_BANK_7100 (0xFCFE7100UL)
#define PORT_BANK_7200 (0xFCFE7200UL)

/* The 16-bit register of port `port` in bank `bank`. */
#define PORT_REG16(bank, port) ((volatile uint16_t*)((bank) + (4UL * (uint32_t)(port))))

#ifdef __cplusplus
extern "C" {
#endif

void PORT_Init(void);

#ifdef __cplusplus
}
#endif

#endif /* PORT_INIT_H */
