/* The exception scenario program: everything in RAM from 0x60000000, where
   both machines have RAM (the board's uncached view of its on-chip RAM). */
ENTRY(_start)

MEMORY
{
  RAM (rwx) : ORIGIN = 0x60000000, LENGTH = 0x00100000
}

SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.rodata .rodata.*)
  } > RAM

  .data : { *(.data .data.*) } > RAM

  /* Zeroed by the program itself: one machine powers RAM up as zero, the
     other with a pattern. */
  .bss (NOLOAD) : ALIGN(16384) {
    __bss_start = .;
    ttb = .;
    . += 16384;
    results = .;
    . += results_bytes;
    results_end = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) }
}
