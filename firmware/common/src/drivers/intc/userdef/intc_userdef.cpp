/* Board-specific part of the interrupt controller driver: the handler table
 * and the hooks of the dispatch. Runs from on-chip RAM. */
#include <stdint.h>

#include "intc.h"
#include "sections.h"

extern "C" {
static void Userdef_INTC_Dummy_Interrupt(uint32_t int_sense);
}

/* 587 copies of the default handler, spelled out so that the table is
 * constant-initialised data in the load image. */
/* clang-format off */
#define INTC_DUMMY_1 Userdef_INTC_Dummy_Interrupt,
#define INTC_DUMMY_10 \
  INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 \
  INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1
#define INTC_DUMMY_100 \
  INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 \
  INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10
/* clang-format on */

extern "C" {

/* The size comes from the initialiser; the declaration in intc.h makes any
 * other count than INTC_ID_TOTAL a compile error. */
/* clang-format off */
SECTION_DATA_HANDLER_JMPTBL intc_func_t intc_func_table[] = {
    INTC_DUMMY_100 INTC_DUMMY_100 INTC_DUMMY_100 INTC_DUMMY_100 INTC_DUMMY_100 /* 0 .. 499 */
    INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10                    /* .. 539 */
    INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10 INTC_DUMMY_10                    /* .. 579 */
    INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1 INTC_DUMMY_1
    INTC_DUMMY_1 INTC_DUMMY_1                                                  /* .. 586 */
};
/* clang-format on */

SECTION_CODE_HANDLER_JMPTBL void Userdef_INTC_RegistIntFunc(uint16_t int_id,
                                                            void (*func)(uint32_t int_sense)) {
  intc_func_table[int_id] = func;
}

SECTION_CODE_HANDLER_JMPTBL void Userdef_INTC_UndefId(uint16_t int_id) {
  (void)int_id;
  for (;;) {
  }
}

/* An enabled interrupt nobody registered a handler for. */
SECTION_CODE_HANDLER_JMPTBL static void Userdef_INTC_Dummy_Interrupt(uint32_t int_sense) {
  (void)int_sense;
  __asm__ volatile("cpsid i" ::: "memory");
  for (;;) {
  }
}

SECTION_CODE_HANDLER_JMPTBL void Userdef_INTC_HandlerExe(uint16_t int_id, uint32_t int_sense) {
  intc_func_table[int_id](int_sense);
}

SECTION_CODE_HANDLER_JMPTBL void Userdef_FIQ_HandlerExe(void) {
  for (;;) {
  }
}

} /* extern "C" */
