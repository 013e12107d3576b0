/* Exception vectors at the reset address; also the image's entry point.
 * Each slot loads the PC from the word 32 bytes after it, so the targets
 * are absolute and the RAM copy (vector_mirrortable.S) reaches the same
 * handlers. */
    .syntax unified
    .arm
    .section VECTOR_TABLE, "ax", %progbits

    .global vector_table
    .global Start
    .type vector_table, %function
vector_table:
Start:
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
    .size vector_table, . - vector_table
