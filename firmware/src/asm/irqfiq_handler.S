/* IRQ and FIQ exception entries. Run from on-chip RAM.
 *
 * An IRQ is handled on the System-mode stack (the main program's): the
 * return state goes there first, so a nested IRQ taken while a handler runs
 * in System mode saves its own state on the same stack and the IRQ-mode
 * registers are free again as soon as the entry has switched modes. */
    .syntax unified
    .arm
    .section IRQ_FIQ_HANDLER, "ax", %progbits

    .equ MODE_SYS,      0x1F
    .equ ICDABR0,       0xE8201300
    .equ ICDIPR0,       0xE8201400
    .equ ICCIAR,        0xE820200C
    .equ ICCEOIR,       0xE8202010
    .equ ICCHPIR,       0xE8202018
    .equ ID_MASK,       0x3FF
    .equ ID_SPURIOUS,   1023

    .global irq_handler
    .type irq_handler, %function
irq_handler:
    sub     lr, lr, #4                  /* back to the interrupted instruction */
    srsdb   sp!, #MODE_SYS              /* LR_irq and SPSR_irq onto the System stack */
    cps     #MODE_SYS                   /* IRQ stays masked */
    push    {r0-r3, r12}

    ldr     r2, =ICCHPIR
    ldr     r0, [r2]                    /* read once, value discarded */
    ldr     r2, =ICCIAR
    ldr     r0, [r2]                    /* acknowledge */

    ldr     r2, =ID_MASK
    and     r3, r0, r2
    ldr     r2, =ID_SPURIOUS
    cmp     r3, r2
    beq     .Lirq_return                /* nothing to serve, nothing to end */

    cmp     r3, #0
    bne     .Lirq_dispatch
    /* ID 0 with its active bit clear is not a real acknowledge: rewrite the
     * priority word of IDs 0 to 3 unchanged and drop it without an EOI. */
    ldr     r2, =ICDABR0
    ldr     r1, [r2]
    tst     r1, #1
    bne     .Lirq_dispatch
    ldr     r2, =ICDIPR0
    ldr     r1, [r2]
    str     r1, [r2]
    b       .Lirq_return

.Lirq_dispatch:
    push    {r0}                        /* ICCIAR value, for the EOI */
    and     r1, sp, #4                  /* 8-byte alignment for the call */
    sub     sp, sp, r1
    push    {r1, lr}                    /* adjustment and the System-mode LR */
    bl      INTC_Handler_Interrupt      /* r0 = ICCIAR value */
    pop     {r1, lr}
    add     sp, sp, r1
    pop     {r0}

    ldr     r2, =ICCEOIR
    str     r0, [r2]                    /* unchanged, CPU-number bits included */

.Lirq_return:
    pop     {r0-r3, r12}
    rfeia   sp!                         /* PC and CPSR of the interrupted code */
    .size irq_handler, . - irq_handler

    .global fiq_handler
    .type fiq_handler, %function
fiq_handler:
    b       FiqHandler_Interrupt
    .size fiq_handler, . - fiq_handler

    .ltorg
