/* init_TTB: the one first-level translation table (4096 section
 * descriptors, flat except the cached RAM view at 0x20000000, which maps onto
 * the RAM's physical addresses at 0x60000000), TTBCR and TTBR0. Runs with the
 * MMU off, before the run-time start: code, constants and stack only. */
    .syntax unified
    .arm
    .section RESET_HANDLER, "ax", %progbits

#define ATTR_STRONGLY_ORDERED 0x00DE2   /* TEX 000, C 0, B 0 */
#define ATTR_NORMAL_UNCACHED 0x01DE2   /* TEX 001, C 0, B 0 */
#define ATTR_NORMAL_WB_WA 0x01DEE   /* TEX 001, C 1, B 1 */
#define TTBR0_WALK_ATTR 0x48      /* RGN 01, IRGN 01, non-shareable */
#define TTB_LAST_INDEX 4095

    .global init_TTB
    .type init_TTB, %function
init_TTB:
    push    {r4-r7, lr}
    mov     r0, #0
    mcr     p15, 0, r0, c2, c0, 2       /* TTBCR: short descriptors, N = 0 */
    isb
    ldr     r0, ="Image$$TTB$$ZI$$Base"
    orr     r1, r0, #TTBR0_WALK_ATTR
    mcr     p15, 0, r1, c2, c0, 0       /* TTBR0 */
    isb

    /* Fill from the top: region 11 down to region 0, index 4095 down to 0.
     * entry(i) = (i << 20 | attribute) + (offset << 20). */
    ldr     r2, =TTB_LAST_INDEX
    adr     r3, ttb_region_list_end
    adr     r12, ttb_region_list
.Lttb_region:
    ldmdb   r3!, {r4, r5, r6}           /* sections, attribute, offset (MiB) */
.Lttb_entry:
    orr     r7, r5, r2, lsl #20
    add     r7, r7, r6, lsl #20
    str     r7, [r0, r2, lsl #2]
    sub     r2, r2, #1
    subs    r4, r4, #1
    bne     .Lttb_entry
    cmp     r3, r12
    bne     .Lttb_region
    dsb                                 /* the table is in memory before any walk */
    pop     {r4-r7, pc}
    .size init_TTB, . - init_TTB

    .ltorg

/* The twelve regions in address order: number of 1 MiB sections, attribute
 * value, physical offset in MiB. */
    .balign 4
    .type ttb_region_list, %object
ttb_region_list:
    .word  128, ATTR_NORMAL_WB_WA,     0        /*  0 0x00000000 image */
    .word  128, ATTR_NORMAL_WB_WA,     0        /*  1 0x08000000 */
    .word  128, ATTR_STRONGLY_ORDERED, 0        /*  2 0x10000000 */
    .word  128, ATTR_NORMAL_WB_WA,     0        /*  3 0x18000000 */
    .word   10, ATTR_NORMAL_WB_WA,     0x400    /*  4 0x20000000 RAM, cached */
    .word  502, ATTR_STRONGLY_ORDERED, 0        /*  5 0x20A00000 bus controller */
    .word  128, ATTR_NORMAL_UNCACHED,  0        /*  6 0x40000000 */
    .word  128, ATTR_NORMAL_UNCACHED,  0        /*  7 0x48000000 */
    .word  128, ATTR_STRONGLY_ORDERED, 0        /*  8 0x50000000 */
    .word  128, ATTR_NORMAL_UNCACHED,  0        /*  9 0x58000000 */
    .word   10, ATTR_NORMAL_UNCACHED,  0        /* 10 0x60000000 RAM, uncached */
    .word 2550, ATTR_STRONGLY_ORDERED, 0        /* 11 0x60A00000 peripherals */
ttb_region_list_end:
    .size ttb_region_list, . - ttb_region_list
