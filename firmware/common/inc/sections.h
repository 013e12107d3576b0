/* Placement of code and data in the regions of the memory layout
 * (firmware/linker/vxc5l.ld). Put the macro in front of a definition:
 *
 *   SECTION_CODE_RESET void STB_Init(void) { ... }
 *
 * Everything without a macro lands in CODE, CONST, DATA or BSS. In assembly
 * use the same names: `.section CODE_HANDLER, "ax", %progbits`. */
#ifndef SECTIONS_H
#define SECTIONS_H

/* Read-only, executed in place (flash), in this order. */
#define SECTION_RESET_HANDLER       __attribute__((section("RESET_HANDLER")))
#define SECTION_CODE_BASIC_SETUP    __attribute__((section("CODE_BASIC_SETUP")))
#define SECTION_INROOT              __attribute__((section("InRoot")))
#define SECTION_CODE_FPU_INIT       __attribute__((section("CODE_FPU_INIT")))
#define SECTION_CODE_RESET          __attribute__((section("CODE_RESET")))
#define SECTION_CODE_IO_REGRW       __attribute__((section("CODE_IO_REGRW")))

/* On-chip RAM, copied there from the load image by the run-time start.
 * The caches are off while the copy is made, so no maintenance is needed. */
#define SECTION_CODE_HANDLER_JMPTBL __attribute__((section("CODE_HANDLER_JMPTBL")))
#define SECTION_CODE_HANDLER        __attribute__((section("CODE_HANDLER")))
#define SECTION_DATA_HANDLER_JMPTBL __attribute__((section("DATA_HANDLER_JMPTBL")))
#define SECTION_DATA_RESET          __attribute__((section("DATA_RESET")))

/* On-chip RAM, zeroed by the run-time start. */
#define SECTION_BSS_RESET           __attribute__((section("BSS_RESET")))

#endif /* SECTIONS_H */
