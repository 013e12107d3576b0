/* VbarInit: exceptions take their vectors from the RAM copy from now on. */
    .syntax unified
    .arm
    .section CODE_RESET, "ax", %progbits

    .global VbarInit
    .type VbarInit, %function
VbarInit:
    ldr     r0, ="Image$$VECTOR_MIRROR_TABLE$$Base"
    mcr     p15, 0, r0, c12, c0, 0      /* VBAR = 0x20020000 */
    isb
    bx      lr
    .size VbarInit, . - VbarInit

    .ltorg
