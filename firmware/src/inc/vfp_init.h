/* Floating-point start-up: the FPU is enabled before the library sets it up. */
#ifndef VFP_INIT_H
#define VFP_INIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Enables access to the FPU (src/asm/vfp_init_asm.S). */
void Enable_VFP(void);

/* The names carry '$', which the assembler would read as an immediate
 * prefix in a branch; the quoted assembler names keep calls intact. */

/* Takes the place of the library's floating-point initialisation: enables the
 * FPU, then runs the library's own ($Super$$_fp_init). */
void $Sub$$_fp_init(void) __asm__("\"$Sub$$_fp_init\"");

/* The library's floating-point initialisation (src/runtime). */
void $Super$$_fp_init(void) __asm__("\"$Super$$_fp_init\"");

#ifdef __cplusplus
}
#endif

#endif /* VFP_INIT_H */
