/* L1CacheInit: instruction and data caches on, then branch prediction, then
 * ACTLR bit 2. */
    .syntax unified
    .arm
    .section RESET_HANDLER, "ax", %progbits

#define SCTLR_C (1 << 2)
#define SCTLR_Z (1 << 11)
#define SCTLR_I (1 << 12)
#define ACTLR_BIT2 (1 << 2)

    .global L1CacheInit
    .type L1CacheInit, %function
L1CacheInit:
    /* Both caches in one write. */
    mrc     p15, 0, r0, c1, c0, 0
    orr     r0, r0, #SCTLR_I
    orr     r0, r0, #SCTLR_C
    mcr     p15, 0, r0, c1, c0, 0
    isb
    /* Branch prediction. */
    mrc     p15, 0, r0, c1, c0, 0
    orr     r0, r0, #SCTLR_Z
    mcr     p15, 0, r0, c1, c0, 0
    isb
    mrc     p15, 0, r0, c1, c0, 1
    orr     r0, r0, #ACTLR_BIT2
    mcr     p15, 0, r0, c1, c0, 1
    isb
    bx      lr
    .size L1CacheInit, . - L1CacheInit
