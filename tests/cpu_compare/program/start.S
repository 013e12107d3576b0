// The machine set-up of the exception scenario program and its handlers.
//
// Built once per interrupt controller address (GICD_BASE, GICC_BASE). Runs
// from RAM at 0x60000000 with its own vector table (VBAR), its own flat
// translation table with one faulting section, the floating-point unit on,
// and two shared peripheral interrupts that it makes pending itself.
#include "layout.h"

    .syntax unified
    .arm

#define ISPR(id) (GICD_BASE + 0x200 + 4 * ((id) / 32))
#define GICC_PMR 0x04
#define GICC_BPR 0x08
#define GICC_IAR 0x0C
#define GICC_EOIR 0x10

// The size of the results area, for the linker script.
    .global results_bytes
    .set results_bytes, REC_BYTES * SCENARIO_COUNT

// --- vector tables ------------------------------------------------------------
// Each entry loads the PC from the word 32 bytes on; scenarios may replace the
// IRQ word to install a handler of their own.
    .section .vectors, "ax"
    .global vectors
vectors:
    .rept 8
    ldr pc, [pc, #24]
    .endr
    .word _start, h_und, h_svc, h_pabt, h_dabt, h_rsv, h_irq, h_fiq
    .global vector_irq_target
    .equ vector_irq_target, vectors + 0x38

    .text
// Copied to the RAM behind 0xFFFF0000 for the scenarios with SCTLR.V set.
    .global vectors_high_image, h_irq
vectors_high_image:
    .rept 8
    ldr pc, [pc, #24]
    .endr
    .word _start, hh_und, hh_svc, hh_pabt, hh_dabt, hh_rsv, hh_irq, hh_fiq

// --- start --------------------------------------------------------------------
    .global _start
_start:
    cpsid aif
    cps #0x1B
    ldr sp, =stack_und + 1024
    cps #0x17
    ldr sp, =stack_abt + 1024
    cps #0x12
    ldr sp, =stack_irq + 1024
    cps #0x11
    ldr sp, =stack_fiq + 1024
    cps #0x13
    ldr sp, =stack_svc + 1024
    cps #0x1F
    ldr sp, =stack_sys + 2048

    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b

    ldr r0, =vectors
    mcr p15, 0, r0, c12, c0, 0          // VBAR

    // Flat sections, full access, strongly ordered; FAULT_VA faults and
    // HIGH_VA is backed by RAM.
    ldr r0, =ttb
    mov r1, #0
    ldr r3, =0xC02
2:  orr r2, r3, r1, lsl #20
    str r2, [r0, r1, lsl #2]
    add r1, r1, #1
    cmp r1, #4096
    blo 2b
    mov r2, #0
    ldr r1, =(FAULT_VA >> 20)
    str r2, [r0, r1, lsl #2]
    ldr r2, =(HIGH_PA | 0xC02)
    ldr r1, =(HIGH_VA >> 20)
    str r2, [r0, r1, lsl #2]
    mov r1, #0
    mcr p15, 0, r1, c2, c0, 2           // TTBCR
    mcr p15, 0, r0, c2, c0, 0           // TTBR0
    ldr r1, =0x55555555
    mcr p15, 0, r1, c3, c0, 0           // DACR: every domain a client
    mcr p15, 0, r1, c8, c7, 0           // TLBIALL
    dsb
    isb
    mrc p15, 0, r1, c1, c0, 0
    bic r1, r1, #(1 << 13)              // V: vectors through VBAR
    bic r1, r1, #(1 << 1)               // A: no alignment faults
    orr r1, r1, #1                      // M
    mcr p15, 0, r1, c1, c0, 0
    isb

    // The table for SCTLR.V, at the RAM that 0xFFFF0000 now reaches.
    ldr r0, =vectors_high_image
    ldr r1, =(HIGH_PA + 0xF0000)
    ldm r0!, {r2-r9}
    stm r1!, {r2-r9}
    ldm r0!, {r2-r9}
    stm r1!, {r2-r9}

    mrc p15, 0, r0, c1, c0, 2
    orr r0, r0, #(0xF << 20)            // CPACR: cp10 and cp11 full access
    mcr p15, 0, r0, c1, c0, 2
    isb
    mov r0, #0x40000000
    vmsr fpexc, r0

    // Interrupt controller: IRQ_A and IRQ_B edge-triggered, enabled, routed
    // to processor 0, at their priorities; mask and binary point as the
    // firmware sets them.
    ldr r0, =GICD_BASE
    ldr r1, [r0, #0x400 + 88]
    bic r1, r1, #0xFF000000
    bic r1, r1, #0x00FF0000
    orr r1, r1, #(PRIO_A << 16)
    orr r1, r1, #(PRIO_B << 24)
    str r1, [r0, #0x400 + 88]
    ldr r1, [r0, #0x800 + 88]
    orr r1, r1, #0x01000000
    orr r1, r1, #0x00010000
    str r1, [r0, #0x800 + 88]
    ldr r1, [r0, #0xC00 + 20]
    orr r1, r1, #(1 << 21)
    orr r1, r1, #(1 << 23)
    str r1, [r0, #0xC00 + 20]
    mov r1, #(3 << 26)
    str r1, [r0, #0x100 + 8]
    ldr r2, =GICC_BASE
    mov r1, #0xF0
    str r1, [r2, #GICC_PMR]
    mov r1, #2
    str r1, [r2, #GICC_BPR]
    mov r1, #1
    str r1, [r2]                         // CPU interface on
    str r1, [r0]                         // distributor on

    // Scenarios start in System mode with IRQ masked, FIQ and aborts not.
    cpsie af
    b scenarios
    .ltorg

// --- handlers -----------------------------------------------------------------
// A handler records what it sees at its first instructions (the first entry of
// a scenario only), then branches to the scenario's action with r0 = the
// record and r0-r3 on the mode's stack. The action returns.
.macro HANDLER name, vec
\name:
    push {r0-r3}
    mrs r1, cpsr
    mrs r2, spsr
    ldr r0, =cur
    ldr r0, [r0]
    ldr r3, [r0, #REC_ENTRIES * 4]
    add r3, r3, #1
    str r3, [r0, #REC_ENTRIES * 4]
    cmp r3, #1
    bne 1f
    str r1, [r0, #REC_CPSR * 4]
    str r2, [r0, #REC_SPSR * 4]
    mov r1, #\vec
    str r1, [r0, #REC_VECTOR * 4]
    ldr r2, =ref
    ldr r2, [r2]
    sub r1, lr, r2
    str r1, [r0, #REC_LR * 4]
    add r1, sp, #16
    str r1, [r0, #REC_SP * 4]
1:  ldr r1, =action
    ldr r1, [r1]
    bx r1
    .ltorg
.endm

    HANDLER h_und, VEC_UND
    HANDLER h_svc, VEC_SVC
    HANDLER h_pabt, VEC_PABT
    HANDLER h_dabt, VEC_DABT
    HANDLER h_rsv, 5
    HANDLER h_irq, VEC_IRQ
    HANDLER h_fiq, VEC_FIQ
    HANDLER hh_und, VEC_HIGH + VEC_UND
    HANDLER hh_svc, VEC_HIGH + VEC_SVC
    HANDLER hh_pabt, VEC_HIGH + VEC_PABT
    HANDLER hh_dabt, VEC_HIGH + VEC_DABT
    HANDLER hh_rsv, VEC_HIGH + 5
    HANDLER hh_irq, VEC_HIGH + VEC_IRQ
    HANDLER hh_fiq, VEC_HIGH + VEC_FIQ

// --- actions: how a scenario's handler returns ---------------------------------
    .global act_movs, act_subs4, act_ldm, act_svc_usr_movs, act_svc_usr_ldm
    .global act_svc_to_sys, act_pabt, act_dabt_subs, act_dabt_cont, act_dabt_retry
    .global act_irq, act_fiq, act_svc_vfp, nest_irq, nest_inner_ref

act_movs:
    pop {r0-r3}
    movs pc, lr

act_subs4:
    pop {r0-r3}
    subs pc, lr, #4

act_ldm:
    pop {r0-r3}
    push {r0-r3, lr}
    ldm sp!, {r0-r3, pc}^

// The User-mode stack pointer and link register, as the handler sees them.
.macro RECORD_USER_BANK
    add r1, r0, #REC_X0 * 4
    stm r1, {sp, lr}^
    nop                                  // no banked access right after stm ^
.endm

act_svc_usr_movs:
    RECORD_USER_BANK
    pop {r0-r3}
    movs pc, lr

act_svc_usr_ldm:
    RECORD_USER_BANK
    pop {r0-r3}
    push {r0-r3, lr}
    ldm sp!, {r0-r3, pc}^

// Leaves User mode: the caller goes on in System mode; its CPSR in User mode
// is the scenario's after-return CPSR.
act_svc_to_sys:
    mrs r1, spsr
    str r1, [r0, #REC_AFTER_CPSR * 4]
    orr r1, r1, #0x1F
    msr spsr_cxsf, r1
    pop {r0-r3}
    movs pc, lr

// Back to the scenario's continuation, in the state bit 0 of it names.
.macro RETURN_TO_CONT
    ldr lr, =cont
    ldr lr, [lr]
    mrs r1, spsr
    bic r1, r1, #0x20
    tst lr, #1
    orrne r1, r1, #0x20
    msr spsr_cxsf, r1
    bic lr, lr, #1
    pop {r0-r3}
    movs pc, lr
.endm

act_pabt:
    mrc p15, 0, r1, c5, c0, 1           // IFSR
    str r1, [r0, #REC_FSR * 4]
    mrc p15, 0, r1, c6, c0, 2           // IFAR
    str r1, [r0, #REC_FAR * 4]
    RETURN_TO_CONT

.macro RECORD_DATA_FAULT
    mrc p15, 0, r1, c5, c0, 0           // DFSR
    str r1, [r0, #REC_FSR * 4]
    mrc p15, 0, r1, c6, c0, 0           // DFAR
    str r1, [r0, #REC_FAR * 4]
.endm

act_dabt_subs:
    RECORD_DATA_FAULT
    pop {r0-r3}
    subs pc, lr, #4

act_dabt_cont:
    RECORD_DATA_FAULT
    RETURN_TO_CONT

// The faulting load runs again with r4 pointing at memory, in the IT state
// the exception saved.
act_dabt_retry:
    RECORD_DATA_FAULT
    ldr r4, =retry_word
    pop {r0-r3}
    subs pc, lr, #8

.macro ACK_EOI
    ldr r1, =GICC_BASE
    ldr r2, [r1, #GICC_IAR]
    str r2, [r0, #REC_IAR * 4]
    str r2, [r1, #GICC_EOIR]
.endm

act_irq:
    ACK_EOI
    pop {r0-r3}
    subs pc, lr, #4

act_fiq:
    add r1, r0, #REC_X0 * 4
    stm r1, {r8-r12}
    ACK_EOI
    pop {r0-r3}
    subs pc, lr, #4

act_svc_vfp:
    vmrs r1, fpscr
    str r1, [r0, #(REC_X0 + 0) * 4]
    vmov r1, r2, d0
    str r1, [r0, #(REC_X0 + 1) * 4]
    str r2, [r0, #(REC_X0 + 2) * 4]
    vmrs r1, fpexc
    str r1, [r0, #(REC_X0 + 3) * 4]
    pop {r0-r3}
    movs pc, lr
    .ltorg

// The IRQ entry as the firmware does it: return state onto the System-mode
// stack, handler in System mode, IRQ unmasked while it runs; a second,
// higher-priority interrupt nests; RFE returns.
nest_irq:
    sub lr, lr, #4
    srsdb sp!, #0x1F
    cps #0x1F
    push {r0-r3, r12}
    ldr r0, =cur
    ldr r0, [r0]
    ldr r1, [r0, #REC_ENTRIES * 4]
    add r1, r1, #1
    str r1, [r0, #REC_ENTRIES * 4]
    ldr r2, =GICC_BASE
    ldr r3, [r2, #GICC_IAR]
    cmp r1, #1
    bne 1f
    str r3, [r0, #(REC_X0 + 4) * 4]
    ldr r12, [sp, #20]
    ldr r1, =ref
    ldr r1, [r1]
    sub r12, r12, r1
    str r12, [r0, #(REC_X0 + 0) * 4]
    ldr r12, [sp, #24]
    str r12, [r0, #(REC_X0 + 1) * 4]
    add r12, sp, #28
    str r12, [r0, #(REC_X0 + 6) * 4]
    ldr r1, =ISPR(IRQ_B)
    mov r12, #(1 << (IRQ_B % 32))
    str r12, [r1]
    cpsie i
nest_inner_ref:
    nop
    cpsid i
    b 2f
1:  str r3, [r0, #(REC_X0 + 5) * 4]
    ldr r12, [sp, #20]
    ldr r1, =nest_inner_ref
    sub r12, r12, r1
    str r12, [r0, #(REC_X0 + 2) * 4]
    ldr r12, [sp, #24]
    str r12, [r0, #(REC_X0 + 3) * 4]
    add r12, sp, #28
    str r12, [r0, #(REC_X0 + 7) * 4]
2:  str r3, [r2, #GICC_EOIR]
    pop {r0-r3, r12}
    rfeia sp!
    .ltorg

// Vectors for SCTLR.TE: entered in Thumb state. Only the SVC entry is used; it
// records as the ARM handlers do and returns itself.
    .thumb
    .balign 32
    .global vectors_thumb
vectors_thumb:
    b.w .
    b.w .
    b.w t_svc
    b.w .
    b.w .
    b.w .
    b.w .
    b.w .
t_svc:
    push {r0-r3}
    mrs r1, cpsr
    mrs r2, spsr
    ldr r0, =cur
    ldr r0, [r0]
    str r1, [r0, #REC_CPSR * 4]
    str r2, [r0, #REC_SPSR * 4]
    ldr r3, [r0, #REC_ENTRIES * 4]
    add r3, r3, #1
    str r3, [r0, #REC_ENTRIES * 4]
    mov r1, #VEC_THUMB + VEC_SVC
    str r1, [r0, #REC_VECTOR * 4]
    ldr r2, =ref
    ldr r2, [r2]
    sub r1, lr, r2
    str r1, [r0, #REC_LR * 4]
    add r1, sp, #16
    str r1, [r0, #REC_SP * 4]
    pop {r0-r3}
    subs pc, lr, #0
    .ltorg
    .arm

// --- data ---------------------------------------------------------------------
    .data
    .global cur, ref, cont, action, retry_word
    .balign 4
cur:        .word results           // the record of the running scenario
ref:        .word 0                 // the address LR is recorded relative to
cont:       .word 0                 // where act_*_cont returns (bit 0: Thumb)
action:     .word act_movs
retry_word: .word 0x2E7A2E7A

    .bss
    .balign 8
stack_und:  .space 1024
stack_abt:  .space 1024
stack_irq:  .space 1024
stack_fiq:  .space 1024
stack_svc:  .space 1024
stack_sys:  .space 2048
