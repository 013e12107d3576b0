/*
 * Memory layout of the VX/C5L RTC demonstration image.
 *
 * Three load regions in chip-select area 0 (executed in place):
 *   0x00000000  the exception vector table (64 bytes)
 *   0x00000100  the initial contents of the RAM copy of the vector table
 *   0x00000200  all read-only regions, then the initial contents of the RAM
 *               regions the run-time start copies
 *
 * The on-chip RAM is addressed through its cached view (0x20000000); the
 * lower 5 MiB hold every RAM region, the upper 5 MiB are left to uncached use
 * and are fenced off by the guard ranges checked at the end of this script.
 *
 * Input sections are selected by name; the firmware puts functions and data
 * there with the macros of sections.h. Anything not named lands in CODE,
 * CONST, DATA or BSS; library code (newlib, libgcc) therefore always lands in
 * CODE, and the RAM code regions hold only what is put there by name.
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(Start)

/* The fixed addresses and sizes of the layout are written out where they are
 * used: a named constant in a linker script would become an absolute symbol
 * of the image and shadow the functions at those addresses in a debugger. */

SECTIONS
{
  /* ---- Load region 1: the vector table at the reset address ---------- */
  VECTOR_TABLE 0x00000000 :
  {
    "Image$$VECTOR_TABLE$$Base" = .;
    KEEP(*(VECTOR_TABLE))
    "Image$$VECTOR_TABLE$$Limit" = .;
  }

  /* ---- Load region 3: read-only regions, executed in place ----------- */
  RESET_HANDLER 0x00000200 :
  {
    "Image$$RESET_HANDLER$$Base" = .;
    KEEP(*(RESET_HANDLER))
    "Image$$RESET_HANDLER$$Limit" = .;
  }

  CODE_BASIC_SETUP ALIGN(8) :
  {
    "Image$$CODE_BASIC_SETUP$$Base" = .;
    *(CODE_BASIC_SETUP)
    "Image$$CODE_BASIC_SETUP$$Limit" = .;
  }

  InRoot ALIGN(8) :
  {
    "Image$$InRoot$$Base" = .;
    KEEP(*(InRoot))
    "Image$$InRoot$$Limit" = .;
  }

  CODE_FPU_INIT ALIGN(8) :
  {
    "Image$$CODE_FPU_INIT$$Base" = .;
    *(CODE_FPU_INIT)
    "Image$$CODE_FPU_INIT$$Limit" = .;
  }

  CODE_RESET ALIGN(8) :
  {
    "Image$$CODE_RESET$$Base" = .;
    *(CODE_RESET)
    "Image$$CODE_RESET$$Limit" = .;
  }

  CODE_IO_REGRW ALIGN(8) :
  {
    "Image$$CODE_IO_REGRW$$Base" = .;
    *(CODE_IO_REGRW)
    "Image$$CODE_IO_REGRW$$Limit" = .;
  }

  /* Everything else, the libraries included, goes here and nowhere else. */
  CODE ALIGN(8) :
  {
    "Image$$CODE$$Base" = .;
    *(.text.unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    *(.iplt)
    *(.rel.iplt)
    "Image$$CODE$$Limit" = .;
  }

  CONST ALIGN(8) :
  {
    "Image$$CONST$$Base" = .;
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.ARM.extab* .gnu.linkonce.armextab.*)
    . = ALIGN(4);
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
    . = ALIGN(8);
    "Image$$CONST$$Limit" = .;
  }

  /* Start of the initial contents of the copied RAM regions. */
  __load_ram_regions = ALIGN(8);

  /* ---- RAM regions, in address order ------------------------------- */
  /* Zero-initialised and reserved regions have no contents in the image;
   * their load address is their own, so nothing of them points into flash. */

  /* Load region 2: the RAM copy of the vector table, loaded at 0x100. */
  VECTOR_MIRROR_TABLE 0x20020000 : AT(0x00000100)
  {
    "Image$$VECTOR_MIRROR_TABLE$$Base" = .;
    KEEP(*(VECTOR_MIRROR_TABLE))
    "Image$$VECTOR_MIRROR_TABLE$$Limit" = .;
  }
  "Load$$VECTOR_MIRROR_TABLE$$Base" = LOADADDR(VECTOR_MIRROR_TABLE);
  "Image$$VECTOR_MIRROR_TABLE$$Length" = SIZEOF(VECTOR_MIRROR_TABLE);

  /* The other copied regions: contents loaded after CONST. */
  CODE_HANDLER_JMPTBL 0x20020100 : AT(__load_ram_regions)
  {
    "Image$$CODE_HANDLER_JMPTBL$$Base" = .;
    *(CODE_HANDLER_JMPTBL)
    "Image$$CODE_HANDLER_JMPTBL$$Limit" = .;
    . = ALIGN(4);
  }

  CODE_HANDLER ALIGN(8) : AT(LOADADDR(CODE_HANDLER_JMPTBL) + SIZEOF(CODE_HANDLER_JMPTBL))
  {
    "Image$$CODE_HANDLER$$Base" = .;
    *(CODE_HANDLER)
    *(IRQ_FIQ_HANDLER)
    "Image$$CODE_HANDLER$$Limit" = .;
    . = ALIGN(4);
  }

  DATA_HANDLER_JMPTBL ALIGN(8) : AT(LOADADDR(CODE_HANDLER) + SIZEOF(CODE_HANDLER))
  {
    "Image$$DATA_HANDLER_JMPTBL$$Base" = .;
    *(DATA_HANDLER_JMPTBL)
    "Image$$DATA_HANDLER_JMPTBL$$Limit" = .;
    . = ALIGN(4);
  }

  DATA_RESET ALIGN(8) : AT(LOADADDR(DATA_HANDLER_JMPTBL) + SIZEOF(DATA_HANDLER_JMPTBL))
  {
    "Image$$DATA_RESET$$Base" = .;
    *(DATA_RESET)
    . = ALIGN(4);
    "Image$$DATA_RESET$$Limit" = .;
  }

  BSS_RESET ALIGN(8) (NOLOAD) : AT(ADDR(BSS_RESET))
  {
    "Image$$BSS_RESET$$ZI$$Base" = .;
    *(BSS_RESET)
    . = ALIGN(4);
    "Image$$BSS_RESET$$ZI$$Limit" = .;
  }

  ARM_LIB_STACK 0x20024000 (NOLOAD) : AT(0x20024000)
  {
    "Image$$ARM_LIB_STACK$$ZI$$Base" = .;
    . += 0x8000;
    "Image$$ARM_LIB_STACK$$ZI$$Limit" = .;
  }

  IRQ_STACK 0x2002C000 (NOLOAD) : AT(0x2002C000)
  {
    "Image$$IRQ_STACK$$ZI$$Base" = .;
    . += 0x2000;
    "Image$$IRQ_STACK$$ZI$$Limit" = .;
  }

  FIQ_STACK 0x2002E000 (NOLOAD) : AT(0x2002E000)
  {
    "Image$$FIQ_STACK$$ZI$$Base" = .;
    . += 0x2000;
    "Image$$FIQ_STACK$$ZI$$Limit" = .;
  }

  SVC_STACK 0x20030000 (NOLOAD) : AT(0x20030000)
  {
    "Image$$SVC_STACK$$ZI$$Base" = .;
    . += 0x2000;
    "Image$$SVC_STACK$$ZI$$Limit" = .;
  }

  ABT_STACK 0x20032000 (NOLOAD) : AT(0x20032000)
  {
    "Image$$ABT_STACK$$ZI$$Base" = .;
    . += 0x2000;
    "Image$$ABT_STACK$$ZI$$Limit" = .;
  }

  TTB 0x20034000 (NOLOAD) : AT(0x20034000)
  {
    "Image$$TTB$$ZI$$Base" = .;
    . += 0x4000;
    "Image$$TTB$$ZI$$Limit" = .;
  }

  ARM_LIB_HEAP 0x20038000 (NOLOAD) : AT(0x20038000)
  {
    "Image$$ARM_LIB_HEAP$$ZI$$Base" = .;
    . += 0x80000;
    "Image$$ARM_LIB_HEAP$$ZI$$Limit" = .;
  }

  DATA 0x200B8000 : AT(LOADADDR(DATA_RESET) + SIZEOF(DATA_RESET))
  {
    "Image$$DATA$$Base" = .;
    *(.data .data.*)
    *(.igot.plt)
    . = ALIGN(4);
    "Image$$DATA$$Limit" = .;
  }

  BSS ALIGN(8) (NOLOAD) : AT(ADDR(BSS))
  {
    "Image$$BSS$$ZI$$Base" = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    "Image$$BSS$$ZI$$Limit" = .;
  }

  /* End of the load image (flash). */
  __load_image_end = LOADADDR(DATA) + SIZEOF(DATA);

  /* Copy sources and lengths for the run-time start. */
  "Load$$CODE_HANDLER_JMPTBL$$Base" = LOADADDR(CODE_HANDLER_JMPTBL);
  "Image$$CODE_HANDLER_JMPTBL$$Length" = SIZEOF(CODE_HANDLER_JMPTBL);
  "Load$$CODE_HANDLER$$Base" = LOADADDR(CODE_HANDLER);
  "Image$$CODE_HANDLER$$Length" = SIZEOF(CODE_HANDLER);
  "Load$$DATA_HANDLER_JMPTBL$$Base" = LOADADDR(DATA_HANDLER_JMPTBL);
  "Image$$DATA_HANDLER_JMPTBL$$Length" = SIZEOF(DATA_HANDLER_JMPTBL);
  "Load$$DATA_RESET$$Base" = LOADADDR(DATA_RESET);
  "Image$$DATA_RESET$$Length" = SIZEOF(DATA_RESET);
  "Load$$DATA$$Base" = LOADADDR(DATA);
  "Image$$DATA$$Length" = SIZEOF(DATA);
  "Image$$BSS_RESET$$ZI$$Length" = SIZEOF(BSS_RESET);
  "Image$$BSS$$ZI$$Length" = SIZEOF(BSS);

  /* Guard ranges and end markers of the on-chip RAM (no contents). */
  "Image$$CHECK_UNUSED_CACHED_LRAM_AREA$$ZI$$Base" = 0x20500000;
  "Image$$CHECK_UNUSED_CACHED_LRAM_AREA$$ZI$$Limit" =
      0x20500000 + 0x500000;
  "Image$$CHECK_UNUSED_UNCACHED_LRAM_AREA$$ZI$$Base" = 0x60000000;
  "Image$$CHECK_UNUSED_UNCACHED_LRAM_AREA$$ZI$$Limit" =
      0x60000000 + 0x500000;
  "Image$$CHECK_LRAM_END$$Base" = 0x20A00000;
  "Image$$CHECK_LRAM_MIRROR_END$$Base" = 0x60A00000;

  /* Not part of the image. */
  .stab          0 : { *(.stab) }
  .stabstr       0 : { *(.stabstr) }
  .comment       0 : { *(.comment) }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) KEEP(*(.gnu.attributes)) }
  .debug          0 : { *(.debug) }
  .line           0 : { *(.line) }
  .debug_srcinfo  0 : { *(.debug_srcinfo) }
  .debug_sfnames  0 : { *(.debug_sfnames) }
  .debug_aranges  0 : { *(.debug_aranges) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  .debug_info     0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev   0 : { *(.debug_abbrev) }
  .debug_line     0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame    0 : { *(.debug_frame) }
  .debug_str      0 : { *(.debug_str) }
  .debug_loc      0 : { *(.debug_loc) }
  .debug_macinfo  0 : { *(.debug_macinfo) }
  .debug_weaknames 0 : { *(.debug_weaknames) }
  .debug_funcnames 0 : { *(.debug_funcnames) }
  .debug_typenames 0 : { *(.debug_typenames) }
  .debug_varnames  0 : { *(.debug_varnames) }
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_ranges   0 : { *(.debug_ranges) }
  .debug_addr     0 : { *(.debug_addr) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_macro    0 : { *(.debug_macro) }
  .debug_names    0 : { *(.debug_names) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_sup      0 : { *(.debug_sup) }

  /* No run-time relocation, no exception frames, no dynamic linking. */
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) *(.eh_frame) *(.init) *(.fini) }
}

/* ---- Layout checks: a violation fails the link with this message ------ */

ASSERT(SIZEOF(VECTOR_TABLE) == 64,
       "layout: VECTOR_TABLE must be exactly 64 bytes")
ASSERT(SIZEOF(VECTOR_MIRROR_TABLE) == 64,
       "layout: VECTOR_MIRROR_TABLE must be exactly 64 bytes")
ASSERT(LOADADDR(VECTOR_TABLE) + SIZEOF(VECTOR_TABLE) <= 0x00000100,
       "layout: load region 1 (VECTOR_TABLE) overlaps load region 2")
ASSERT(LOADADDR(VECTOR_MIRROR_TABLE) + SIZEOF(VECTOR_MIRROR_TABLE) <= 0x00000200,
       "layout: load region 2 (VECTOR_MIRROR_TABLE) overlaps load region 3")

ASSERT(SIZEOF(DATA_HANDLER_JMPTBL) == 0 ||
       "Image$$DATA_HANDLER_JMPTBL$$Limit" - "Image$$DATA_HANDLER_JMPTBL$$Base" == 587 * 4,
       "layout: DATA_HANDLER_JMPTBL must hold 587 pointers")
ASSERT("Image$$DATA_RESET$$Limit" - "Image$$DATA_RESET$$Base" <= 4,
       "layout: DATA_RESET holds more than 4 bytes")
ASSERT("Image$$BSS_RESET$$ZI$$Limit" - "Image$$BSS_RESET$$ZI$$Base" <= 16,
       "layout: BSS_RESET holds more than 16 bytes")

/* RAM regions in their order: each ends before its neighbour begins. */
ASSERT(ADDR(CODE_HANDLER_JMPTBL) >= "Image$$VECTOR_MIRROR_TABLE$$Limit",
       "layout: VECTOR_MIRROR_TABLE overlaps CODE_HANDLER_JMPTBL")
ASSERT(ADDR(BSS_RESET) + SIZEOF(BSS_RESET) <= 0x20024000,
       "layout: CODE_HANDLER_JMPTBL..BSS_RESET overlap ARM_LIB_STACK")
ASSERT(ADDR(ARM_LIB_STACK) + SIZEOF(ARM_LIB_STACK) <= 0x2002C000,
       "layout: ARM_LIB_STACK overlaps IRQ_STACK")
ASSERT(ADDR(IRQ_STACK) + SIZEOF(IRQ_STACK) <= 0x2002E000,
       "layout: IRQ_STACK overlaps FIQ_STACK")
ASSERT(ADDR(FIQ_STACK) + SIZEOF(FIQ_STACK) <= 0x20030000,
       "layout: FIQ_STACK overlaps SVC_STACK")
ASSERT(ADDR(SVC_STACK) + SIZEOF(SVC_STACK) <= 0x20032000,
       "layout: SVC_STACK overlaps ABT_STACK")
ASSERT(ADDR(ABT_STACK) + SIZEOF(ABT_STACK) <= 0x20034000,
       "layout: ABT_STACK overlaps TTB")
ASSERT((ADDR(TTB) & 0x3FFF) == 0, "layout: TTB must be aligned to 16 KiB")
ASSERT(ADDR(TTB) + SIZEOF(TTB) <= 0x20038000,
       "layout: TTB overlaps ARM_LIB_HEAP")
ASSERT(ADDR(ARM_LIB_HEAP) + SIZEOF(ARM_LIB_HEAP) <= 0x200B8000,
       "layout: ARM_LIB_HEAP overlaps DATA")
ASSERT(ADDR(DATA) + SIZEOF(DATA) <= 0x20500000,
       "layout: DATA reaches into CHECK_UNUSED_CACHED_LRAM_AREA (0x20500000)")
ASSERT(ADDR(BSS) + SIZEOF(BSS) <= 0x20500000,
       "layout: BSS reaches into CHECK_UNUSED_CACHED_LRAM_AREA (0x20500000)")

/* Every RAM region lies in 0x20020000..0x204FFFFF of the cached view (the
 * chain above ends at the cached guard), so none can reach the uncached
 * view's guard at 0x60000000 either; orphan sections fail the link. */
ASSERT(ADDR(VECTOR_MIRROR_TABLE) >= 0x20000000 + 0x20000,
       "layout: nothing of the image may lie below 0x20020000")

/* The load image lies in the first region of the translation table. */
ASSERT(__load_image_end <= 0x08000000,
       "layout: load image reaches beyond 0x07FFFFFF")
