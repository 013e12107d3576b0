/* The RAM copy of the exception vectors (0x20020000), loaded from 0x100 by
 * the run-time start; VbarInit points VBAR here. Same bytes as vector_table. */
    .syntax unified
    .arm
    .section VECTOR_MIRROR_TABLE, "ax", %progbits

    .global vector_mirrortable
    .type vector_mirrortable, %function
vector_mirrortable:
    ldr pc, .Lreset_addr
    ldr pc, .Lundefined_addr
    ldr pc, .Lsvc_addr
    ldr pc, .Lprefetch_addr
    ldr pc, .Labort_addr
    ldr pc, .Lreserved_addr
    ldr pc, .Lirq_addr
    ldr pc, .Lfiq_addr
.Lreset_addr:     .word reset_handler
.Lundefined_addr: .word undefined_handler
.Lsvc_addr:       .word svc_handler
.Lprefetch_addr:  .word prefetch_handler
.Labort_addr:     .word abort_handler
.Lreserved_addr:  .word reserved_handler
.Lirq_addr:       .word irq_handler
.Lfiq_addr:       .word fiq_handler
    .size vector_mirrortable, . - vector_mirrortable
