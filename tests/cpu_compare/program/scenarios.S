// The scenarios, run once each in this order. Each one starts in System mode,
// ARM state, IRQ masked, FIQ and aborts unmasked, and leaves the same state;
// it names its record and its handler's action, takes its exception(s) and
// records the state after the return. Record layout: layout.h.
#include "layout.h"

    .syntax unified
    .arm

#define ISPR(id) (GICD_BASE + 0x200 + 4 * ((id) / 32))
#define ICPR(id) (GICD_BASE + 0x280 + 4 * ((id) / 32))

.macro BEGIN id, act
    mov r0, #0                          // flags from no earlier scenario
    msr APSR_nzcvq, r0
    ldr r0, =results + \id * REC_BYTES
    ldr r1, =cur
    str r0, [r1]
    ldr r0, =\act
    ldr r1, =action
    str r0, [r1]
.endm

// LR is recorded relative to this address.
.macro REF label
    ldr r0, =\label
    bic r0, r0, #1
    ldr r1, =ref
    str r0, [r1]
.endm

.macro REF_VALUE value
    ldr r0, =\value
    ldr r1, =ref
    str r0, [r1]
.endm

// Where act_*_cont returns to; thumb = 1 for Thumb code.
.macro CONT label, thumb
    ldr r0, =\label
    bic r0, r0, #1
    orr r0, r0, #\thumb
    ldr r1, =cont
    str r0, [r1]
.endm

.macro PEND id
    ldr r0, =ISPR(\id)
    ldr r1, =(1 << ((\id) % 32))
    str r1, [r0]
.endm

.macro SENTINELS
    ldr r0, =0xA0A0A0A0
    ldr r1, =0xA1A1A1A1
    ldr r2, =0xA2A2A2A2
    ldr r3, =0xA3A3A3A3
.endm

// r0-r3 and CPSR after the return; the scenario ran.
.macro SAVE_AFTER
    push {r4, r5}
    mrs r4, cpsr
    ldr r5, =cur
    ldr r5, [r5]
    str r4, [r5, #REC_AFTER_CPSR * 4]
    add r4, r5, #REC_A0 * 4
    stm r4, {r0-r3}
    mov r4, #1
    str r4, [r5, #REC_RAN * 4]
    pop {r4, r5}
.endm

// r0-r3 only (User mode, where CPSR reads are not the whole story).
.macro SAVE_REGS
    push {r4, r5}
    ldr r5, =cur
    ldr r5, [r5]
    add r4, r5, #REC_A0 * 4
    stm r4, {r0-r3}
    pop {r4, r5}
.endm

.macro MARK_RAN
    ldr r0, =cur
    ldr r0, [r0]
    mov r1, #1
    str r1, [r0, #REC_RAN * 4]
.endm

// Record word REC_Y0 + n := reg (r11 is the scratch register).
.macro STORE_Y n, reg
    ldr r11, =cur
    ldr r11, [r11]
    str \reg, [r11, #(REC_Y0 + \n) * 4]
.endm

// From User mode back to System mode through an SVC; the User-mode CPSR is
// recorded as the scenario's after-return CPSR.
.macro ESCAPE
    ldr r0, =act_svc_to_sys
    ldr r1, =action
    str r0, [r1]
    svc #0xFE
.endm

.macro TO_THUMB
    ldr r0, =.Lthumb\@ + 1
    bx r0
    .ltorg
    .thumb
.Lthumb\@:
.endm

.macro TO_ARM
    ldr r0, =.Larm\@
    bx r0
    .ltorg
    .arm
    .balign 4
.Larm\@:
.endm

.macro POOL
    b .Lpool\@
    .ltorg
.Lpool\@:
.endm

// --- SVC from Supervisor, System and User mode, ARM and Thumb ------------------
.macro SVC_FROM id, mode, thumb
    .if \thumb
    TO_THUMB
    .endif
    .if \mode == 0x10 && \thumb
    BEGIN \id, act_svc_usr_movs
    .elseif \mode == 0x10
    BEGIN \id, act_svc_usr_ldm
    .else
    BEGIN \id, act_movs
    .endif
    REF .Lret\@
    ldr lr, =0x1E1E1E1E
    cps #\mode
    SENTINELS
    svc #\id
.Lret\@:
    .if \mode == 0x10
    SAVE_REGS
    ESCAPE
    MARK_RAN
    .else
    SAVE_AFTER
    cps #0x1F
    .endif
    .if \thumb
    TO_ARM
    .else
    POOL
    .endif
.endm

    .text
    .global scenarios, done
scenarios:
    SVC_FROM 0, 0x13, 0
    SVC_FROM 1, 0x1F, 0
    SVC_FROM 2, 0x10, 0
    SVC_FROM 3, 0x13, 1
    SVC_FROM 4, 0x1F, 1
    SVC_FROM 5, 0x10, 1

// --- undefined instruction ---------------------------------------------------
    BEGIN 6, act_movs
    REF s6_udf
    SENTINELS
s6_udf:
    udf #6
    SAVE_AFTER
    POOL

    TO_THUMB
    BEGIN 7, act_movs
    REF s7_udf
    SENTINELS
s7_udf:
    udf #7
    SAVE_AFTER
    TO_ARM

    // The return goes to LR, the second halfword of the 32-bit instruction,
    // which decodes as an ADR into r0.
    TO_THUMB
    BEGIN 8, act_movs
    REF s8_udf
    SENTINELS
s8_udf:
    udf.w #8
    SAVE_AFTER
    TO_ARM

// --- prefetch and data abort through the faulting section ---------------------
    BEGIN 9, act_pabt
    REF_VALUE FAULT_VA
    CONT s9_cont, 0
    SENTINELS
    ldr r12, =FAULT_VA
    bx r12
s9_cont:
    SAVE_AFTER
    POOL

    BEGIN 10, act_pabt
    REF_VALUE FAULT_VA
    CONT s10_cont, 0
    SENTINELS
    ldr r12, =FAULT_VA + 1
    bx r12
s10_cont:
    SAVE_AFTER
    POOL

    BEGIN 11, act_dabt_subs
    REF s11_ld
    SENTINELS
    ldr r12, =FAULT_VA + 0x10
s11_ld:
    ldr r2, [r12]
    SAVE_AFTER
    POOL

    TO_THUMB
    BEGIN 12, act_dabt_cont
    REF s12_st
    CONT s12_cont, 1
    push {r4}
    ldr r4, =FAULT_VA + 0x10
    SENTINELS
s12_st:
    str r2, [r4, #4]
    nop
s12_cont:
    SAVE_AFTER
    pop {r4}
    TO_ARM

// --- IRQ in System mode, ARM and Thumb, taken right after the unmask ----------
    BEGIN 13, act_irq
    REF s13_ret
    PEND IRQ_A
    SENTINELS
    cpsie i
s13_ret:
    nop
    cpsid i
    SAVE_AFTER
    POOL

    TO_THUMB
    BEGIN 14, act_irq
    REF s14_ret
    PEND IRQ_A
    SENTINELS
    cpsie i
s14_ret:
    nop
    cpsid i
    SAVE_AFTER
    TO_ARM

// --- exceptions inside an IT block: the IT state in SPSR and after the return --
    // An IRQ made pending by the block's first instruction.
    TO_THUMB
    BEGIN 15, act_irq
    REF s15_next
    push {r4}
    ldr r0, =ISPR(IRQ_A)
    ldr r1, =(1 << (IRQ_A % 32))
    movs r2, #0
    movs r3, #0
    movs r4, #0
    cpsie i
    cmp r2, #0
    itete eq
    streq r1, [r0]
s15_next:
    movne r2, #1
    moveq r3, #2
    movne r4, #3
    cpsid i
    mov r0, #0                          // the address differs between builds
    SAVE_AFTER
    STORE_Y 0, r4
    pop {r4}
    TO_ARM

    // An SVC as the block's first instruction.
    TO_THUMB
    BEGIN 16, act_movs
    REF s16_next
    push {r4}
    movs r2, #0
    movs r3, #0
    movs r4, #0
    cmp r2, #0
    itete eq
    svceq #16
s16_next:
    movne r2, #1
    moveq r3, #2
    movne r4, #3
    SAVE_AFTER
    STORE_Y 0, r4
    pop {r4}
    TO_ARM

    // A data abort on the block's second instruction, which the handler runs
    // again with a good base register.
    TO_THUMB
    BEGIN 17, act_dabt_retry
    REF s17_ld
    push {r4}
    ldr r4, =FAULT_VA + 0x20
    movs r2, #0
    movs r3, #0
    cmp r2, #0
    ittee eq
    moveq r3, #1
s17_ld:
    ldreq r2, [r4]
    movne r3, #5
    movne r2, #6
    SAVE_AFTER
    STORE_Y 0, r4
    pop {r4}
    TO_ARM

// --- FIQ with its banked r8-r12, SP and LR -------------------------------------
    BEGIN 18, act_fiq
    REF s18_ret
    cpsid f
    cps #0x11
    ldr r8, =0xF8F8F8F8
    ldr r9, =0xF9F9F9F9
    ldr r10, =0xFAFAFAFA
    ldr r11, =0xFBFBFBFB
    ldr r12, =0xFCFCFCFC
    ldr lr, =0xFEFEFEFE
    cps #0x1F
    ldr r8, =0x58585858
    ldr r9, =0x59595959
    ldr r10, =0x5A5A5A5A
    ldr r11, =0x5B5B5B5B
    ldr r12, =0x5C5C5C5C
    ldr r0, =GICC_BASE
    mov r1, #9                          // group 0 signalled as FIQ
    str r1, [r0]
    PEND IRQ_A
    SENTINELS
    cpsie f
s18_ret:
    nop
    cpsid f
    SAVE_AFTER
    ldr r0, =cur
    ldr r0, [r0]
    add r0, r0, #REC_Y0 * 4
    stm r0, {r8-r12}
    ldr r0, =GICC_BASE
    mov r1, #1
    str r1, [r0]
    ldr r0, =ICPR(IRQ_A)                // nothing left pending if no FIQ came
    ldr r1, =(1 << (IRQ_A % 32))
    str r1, [r0]
    cpsie f
    POOL

// --- nesting as the firmware's IRQ entry does it -------------------------------
    BEGIN 19, act_irq
    REF s19_ret
    ldr r0, =nest_irq
    ldr r1, =vector_irq_target
    str r0, [r1]
    PEND IRQ_A
    SENTINELS
    cpsie i
s19_ret:
    nop
    cpsid i
    SAVE_AFTER
    ldr r0, =h_irq
    ldr r1, =vector_irq_target
    str r0, [r1]
    POOL

// --- the CPSR bits an entry sets, clears and keeps ------------------------------
    // Big-endian data, flags, Q and GE set, every mask clear: no memory access
    // between SETEND BE and the exception.
    BEGIN 20, act_movs
    REF s20_udf
    cpsie aif
    ldr r0, =0xF80F0000
    msr cpsr_fs, r0
    SENTINELS
    setend be
s20_udf:
    udf #20
    mrs r12, cpsr
    setend le
    cpsid i
    SAVE_AFTER
    STORE_Y 0, r12
    mov r0, #0
    msr cpsr_fs, r0
    POOL

// --- vectors at 0xFFFF0000 (SCTLR.V) and through VBAR again --------------------
    BEGIN 21, act_movs
    REF s21_ret
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #(1 << 13)
    mcr p15, 0, r0, c1, c0, 0
    isb
    SENTINELS
    svc #21
s21_ret:
    SAVE_AFTER
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #(1 << 13)
    mcr p15, 0, r0, c1, c0, 0
    isb
    POOL

    BEGIN 22, act_movs
    REF s22_ret
    SENTINELS
    svc #22
s22_ret:
    SAVE_AFTER
    mrc p15, 0, r12, c12, c0, 0
    STORE_Y 0, r12
    POOL

// --- WFI with IRQ masked and an interrupt pending: it wakes --------------------
    BEGIN 23, act_irq
    REF s23_ret
    PEND IRQ_A
    SENTINELS
    wfi
    ldr r12, =0x0000F1F1
    STORE_Y 0, r12
    cpsie i
s23_ret:
    nop
    cpsid i
    SAVE_AFTER
    POOL

// --- VFP registers and FPSCR across an exception -------------------------------
    BEGIN 24, act_svc_vfp
    REF s24_ret
    ldr r0, =0x11111111
    ldr r1, =0x3FF00000
    vmov d0, r0, r1
    ldr r0, =0x33333333
    ldr r1, =0xC0000000
    vmov d3, r0, r1
    ldr r0, =0x16161616
    vmov d16, r0, r0
    ldr r0, =0x31313131
    ldr r1, =0x7FF80000
    vmov d31, r0, r1
    ldr r0, =0xA3C0001F
    vmsr fpscr, r0
    SENTINELS
    svc #24
s24_ret:
    SAVE_AFTER
    vmrs r12, fpscr
    STORE_Y 0, r12
    vmov r10, r12, d0
    STORE_Y 1, r10
    STORE_Y 2, r12
    vmov r10, r12, d3
    STORE_Y 3, r10
    STORE_Y 4, r12
    vmov r10, r12, d16
    STORE_Y 5, r10
    STORE_Y 6, r12
    vmov r10, r12, d31
    STORE_Y 7, r10
    STORE_Y 8, r12
    mov r0, #0
    vmsr fpscr, r0
    POOL

// --- IRQ in User mode, unmasked by the same MSR that enters it -----------------
    BEGIN 25, act_irq
    REF s25_ret
    PEND IRQ_A
    ldr lr, =0x1E1E1E1E
    SENTINELS
    msr cpsr_c, #0x10
s25_ret:
    nop
    SAVE_REGS
    ESCAPE
    cpsid i
    MARK_RAN
    POOL

// --- a floating-point instruction with the unit disabled: undefined -----------
    BEGIN 26, act_movs
    REF s26_vfp
    mov r12, #0
    vmsr fpexc, r12
    SENTINELS
s26_vfp:
    vmov r2, s0
    SAVE_AFTER
    POOL

    TO_THUMB
    BEGIN 27, act_movs
    REF s27_vfp
    SENTINELS
s27_vfp:
    vmov r2, s0
    SAVE_AFTER
    mov r12, #0x40000000
    vmsr fpexc, r12
    TO_ARM

// --- SCTLR.TE: exceptions taken in Thumb state --------------------------------
    // MRS reads T as zero; that the Thumb handler ran and recorded is the proof.
    BEGIN 28, act_movs
    REF s28_ret
    ldr r0, =vectors_thumb
    mcr p15, 0, r0, c12, c0, 0
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #(1 << 30)
    mcr p15, 0, r0, c1, c0, 0
    isb
    SENTINELS
    svc #28
s28_ret:
    SAVE_AFTER
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #(1 << 30)
    mcr p15, 0, r0, c1, c0, 0
    ldr r0, =vectors
    mcr p15, 0, r0, c12, c0, 0
    isb
    POOL

// --- IRQ unmasked, made pending by a store: taken after that store -----------
    BEGIN 29, act_irq
    REF s29_next
    ldr r12, =ISPR(IRQ_A)
    ldr r11, =(1 << (IRQ_A % 32))
    SENTINELS
    cpsie i
    str r11, [r12]
s29_next:
    nop
    cpsid i
    SAVE_AFTER
    POOL

    TO_THUMB
    BEGIN 30, act_irq
    REF s30_next
    ldr r12, =ISPR(IRQ_A)
    ldr r11, =(1 << (IRQ_A % 32))
    SENTINELS
    cpsie i
    str r11, [r12]
s30_next:
    nop
    cpsid i
    SAVE_AFTER
    TO_ARM

    cpsid aif
done:
    b done
