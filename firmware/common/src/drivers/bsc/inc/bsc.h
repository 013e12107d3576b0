/* Bus controller: the external chip-select areas and their SDRAM.
 *
 * V_BSC_Init runs from the reset handler before RAM is initialised, so the
 * driver and its board functions use only code, constants and the stack. */
#ifndef BSC_H
#define BSC_H

#include <stdint.h>

/* Bit k of the area mask of V_BSC_Init selects chip-select area k. */
#define BSC_AREA_CS0 (0x01U)
#define BSC_AREA_CS1 (0x02U)
#define BSC_AREA_CS2 (0x04U)
#define BSC_AREA_CS3 (0x08U)
#define BSC_AREA_CS4 (0x10U)
#define BSC_AREA_CS5 (0x20U)

/* The chip's write-guard key: the two guarded SDRAM registers take a write only
 * with this value in bits 31..16. A fixed property of the chip, not a secret. */
#define BSC_WRITE_GUARD_KEY (0xA55AUL)
#define BSC_GUARDED_VALUE(low) ((BSC_WRITE_GUARD_KEY << 16) | (0xFFFFUL & (uint32_t)(low)))

/* Mode-setting addresses of the SDRAM in areas 2 and 3 (16-bit writes). */
#define SDRAM_MODE_CS2 (0x3FFFD040UL)
#define SDRAM_MODE_CS3 (0x3FFFE040UL)

#ifdef __cplusplus
extern "C" {
#endif

void V_BSC_Init(uint8_t area);

void Userdef_BSC_CS0Init(void);
void Userdef_BSC_CS1Init(void);
void Userdef_BSC_CS2Init(void);
void Userdef_BSC_CS3Init(void);
void Userdef_BSC_CS4Init(void);
void Userdef_BSC_CS5Init(void);

#ifdef __cplusplus
}
#endif

#endif /* BSC_H */
