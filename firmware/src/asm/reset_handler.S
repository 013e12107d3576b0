/* Reset handler: from reset (Supervisor mode, IRQ and FIQ masked) to the
 * run-time start, with the mode stacks, the early clock and bus set-up,
 * clean TLB and caches, the translation table, the FPU and the MMU on.
 * Also the traps for the exceptions the firmware never expects.
 *
 * Every write to a system control register is followed by an ISB, so that
 * what comes next runs with the new setting; maintenance operations are
 * followed by DSB (complete) and ISB (seen by the next fetch). */
    .syntax unified
    .arm
    .section RESET_HANDLER, "ax", %progbits

#define MODE_IRQ 0x12
#define MODE_FIQ 0x11
#define MODE_ABT 0x17
#define MODE_SYS 0x1F

#define SCTLR_M (1 << 0)
#define SCTLR_A (1 << 1)
#define SCTLR_C (1 << 2)
#define SCTLR_I (1 << 12)

#define CPACR_CP10_CP11_FULL (0xF << 20)
#define FPEXC_EN (1 << 30)
#define DACR_ALL_CLIENT 0x55555555

    .global reset_handler
    .type reset_handler, %function
reset_handler:
    /* 1. MMU and caches off. */
    mrc     p15, 0, r0, c1, c0, 0
    bic     r0, r0, #SCTLR_I
    bic     r0, r0, #SCTLR_C
    bic     r0, r0, #SCTLR_M
    mcr     p15, 0, r0, c1, c0, 0
    isb

    /* 2. Mode stacks; cps keeps the interrupt masks of reset. Undefined
     * mode gets none: nothing runs there but its endless trap. */
    ldr     sp, ="Image$$SVC_STACK$$ZI$$Limit"
    cps     #MODE_IRQ
    ldr     sp, ="Image$$IRQ_STACK$$ZI$$Limit"
    cps     #MODE_FIQ
    ldr     sp, ="Image$$FIQ_STACK$$ZI$$Limit"
    cps     #MODE_ABT
    ldr     sp, ="Image$$ABT_STACK$$ZI$$Limit"
    cps     #MODE_SYS
    ldr     sp, ="Image$$ARM_LIB_STACK$$ZI$$Limit"

    /* 3. Clocks and bus area 0; code, constants and stack only. */
    bl      Peripheral_BasicInit

    /* 4. TLBIALL. */
    mov     r0, #0
    mcr     p15, 0, r0, c8, c7, 0
    /* 5. ICIALLU (the branch predictors with it). Both complete before the
     * table walks and fetches that follow. */
    mcr     p15, 0, r0, c7, c5, 0
    dsb
    isb

    /* 6. Invalidate (not clean) the data and unified caches by set/way:
     * whatever they hold after reset is discarded; complete before the MMU
     * and the caches are turned on. */
    mrc     p15, 1, r0, c0, c0, 1       /* CLIDR */
    ands    r3, r0, #0x07000000
    mov     r3, r3, lsr #23             /* r3 = 2 * LoC */
    beq     .Linv_done
    mov     r10, #0                     /* r10 = 2n */
.Linv_level:
    add     r2, r10, r10, lsr #1        /* 3n */
    mov     r1, r0, lsr r2
    and     r1, r1, #7                  /* cache type of level n */
    cmp     r1, #2
    blt     .Linv_next_level            /* none, or instruction only */
    mcr     p15, 2, r10, c0, c0, 0      /* CSSELR = 2n */
    isb
    mrc     p15, 1, r1, c0, c0, 0       /* CCSIDR */
    and     r2, r1, #7
    add     r2, r2, #4                  /* L: line shift */
    ldr     r4, =0x3FF
    ands    r4, r4, r1, lsr #3          /* W: highest way */
    clz     r5, r4                      /* way shift */
    ldr     r7, =0x7FFF
    ands    r7, r7, r1, lsr #13         /* S: highest set */
.Linv_set:
    mov     r9, r4                      /* w = W */
.Linv_way:
    orr     r11, r10, r9, lsl r5
    orr     r11, r11, r7, lsl r2
    mcr     p15, 0, r11, c7, c6, 2      /* DCISW */
    subs    r9, r9, #1
    bge     .Linv_way
    subs    r7, r7, #1
    bge     .Linv_set
.Linv_next_level:
    add     r10, r10, #2
    cmp     r3, r10
    bgt     .Linv_level
.Linv_done:
    dsb
    isb

    /* 7. Translation table, TTBCR, TTBR0. */
    bl      init_TTB

    /* 8. All domains are clients: permissions are checked. */
    ldr     r0, =DACR_ALL_CLIENT
    mcr     p15, 0, r0, c3, c0, 0
    isb

    /* 9. FPU access (cp10, cp11) and FPEXC.EN. */
    mrc     p15, 0, r0, c1, c0, 2
    orr     r0, r0, #CPACR_CP10_CP11_FULL
    mcr     p15, 0, r0, c1, c0, 2
    isb
    mov     r0, #FPEXC_EN
    vmsr    fpexc, r0
    isb

    /* 10. MMU on; caches stay off; unaligned accesses do not fault. */
    mrc     p15, 0, r0, c1, c0, 0
    bic     r0, r0, #SCTLR_I
    bic     r0, r0, #SCTLR_C
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #SCTLR_M
    mcr     p15, 0, r0, c1, c0, 0
    isb

    /* 11. The run-time start; there is no way back. */
    b       __main
    .size reset_handler, . - reset_handler

    .ltorg

/* Exceptions the firmware does not handle stop it here for good. */
    .global undefined_handler
    .type undefined_handler, %function
undefined_handler:
    b       undefined_handler
    .size undefined_handler, . - undefined_handler

    .global svc_handler
    .type svc_handler, %function
svc_handler:
    b       svc_handler
    .size svc_handler, . - svc_handler

    .global prefetch_handler
    .type prefetch_handler, %function
prefetch_handler:
    b       prefetch_handler
    .size prefetch_handler, . - prefetch_handler

    .global abort_handler
    .type abort_handler, %function
abort_handler:
    b       abort_handler
    .size abort_handler, . - abort_handler

    .global reserved_handler
    .type reserved_handler, %function
reserved_handler:
    b       reserved_handler
    .size reserved_handler, . - reserved_handler
