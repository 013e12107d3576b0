/* Run-time start, entered from reset_handler in System mode with the MMU on
 * and the caches off. It runs from InRoot before any RAM region holds its
 * contents, so it uses only code, its own table and registers.
 *
 *   1. copy the initialised RAM regions from the load image, zero the
 *      zero-initialised ones (the stacks, TTB and the heap stay untouched);
 *   2. System-mode stack pointer to the top of ARM_LIB_STACK;
 *   3. library initialisation: floating point ($Sub$$_fp_init, which enables
 *      the FPU and then runs $Super$$_fp_init), then static constructors;
 *   4. $Sub$$main in place of main;
 *   5. exit with its result. */
    .syntax unified
    .arm
    .section InRoot, "ax", %progbits

    .global __main
    .type __main, %function
__main:
    adr     r4, rt_copy_table
    adr     r5, rt_zero_table
.Lcopy_region:
    cmp     r4, r5
    beq     .Lcopy_done
    ldmia   r4!, {r0, r1, r2}           /* load address, exec address, length */
.Lcopy_word:
    subs    r2, r2, #4
    ldrge   r3, [r0], #4
    strge   r3, [r1], #4
    bgt     .Lcopy_word
    b       .Lcopy_region
.Lcopy_done:
    adr     r6, rt_zero_table_end
    mov     r3, #0
.Lzero_region:
    cmp     r5, r6
    beq     .Lzero_done
    ldmia   r5!, {r1, r2}               /* exec address, length */
.Lzero_word:
    subs    r2, r2, #4
    strge   r3, [r1], #4
    bgt     .Lzero_word
    b       .Lzero_region
.Lzero_done:

    ldr     sp, ="Image$$ARM_LIB_STACK$$ZI$$Limit"

    bl      "$Sub$$_fp_init"
    bl      __libc_init_array

    bl      "$Sub$$main"
    bl      exit
    .size __main, . - __main

    .ltorg

/* Regions the start initialises, in the order of the layout. Lengths are
 * multiples of 4 (the linker script pads every region to a word). */
    .balign 4
    .type rt_copy_table, %object
rt_copy_table:
    .word "Load$$VECTOR_MIRROR_TABLE$$Base", "Image$$VECTOR_MIRROR_TABLE$$Base", "Image$$VECTOR_MIRROR_TABLE$$Length"
    .word "Load$$CODE_HANDLER_JMPTBL$$Base", "Image$$CODE_HANDLER_JMPTBL$$Base", "Image$$CODE_HANDLER_JMPTBL$$Length"
    .word "Load$$CODE_HANDLER$$Base", "Image$$CODE_HANDLER$$Base", "Image$$CODE_HANDLER$$Length"
    .word "Load$$DATA_HANDLER_JMPTBL$$Base", "Image$$DATA_HANDLER_JMPTBL$$Base", "Image$$DATA_HANDLER_JMPTBL$$Length"
    .word "Load$$DATA_RESET$$Base", "Image$$DATA_RESET$$Base", "Image$$DATA_RESET$$Length"
    .word "Load$$DATA$$Base", "Image$$DATA$$Base", "Image$$DATA$$Length"
    .size rt_copy_table, . - rt_copy_table
    .type rt_zero_table, %object
rt_zero_table:
    .word "Image$$BSS_RESET$$ZI$$Base", "Image$$BSS_RESET$$ZI$$Length"
    .word "Image$$BSS$$ZI$$Base", "Image$$BSS$$ZI$$Length"
rt_zero_table_end:
    .size rt_zero_table, . - rt_zero_table

/* The library's own floating-point initialisation: FPSCR to its default
 * (round to nearest, no flush-to-zero, no default NaN, traps off). Needs the
 * FPU enabled, which $Sub$$_fp_init does first. */
    .section .text.fp_init_lib, "ax", %progbits
    .global "$Super$$_fp_init"
    .type "$Super$$_fp_init", %function
"$Super$$_fp_init":
    mov     r0, #0
    vmsr    fpscr, r0
    bx      lr
    .size "$Super$$_fp_init", . - "$Super$$_fp_init"

/* newlib's __libc_init_array calls _init before the constructors; the
 * crti/crtn pair is not linked (-nostartfiles), so these stand in. */
    .section .text._init, "ax", %progbits
    .global _init
    .type _init, %function
_init:
    bx      lr
    .size _init, . - _init

    .section .text._fini, "ax", %progbits
    .global _fini
    .type _fini, %function
_fini:
    bx      lr
    .size _fini, . - _fini
