/* C-level dispatch of the IRQ and FIQ exceptions. Runs from on-chip RAM in
 * interrupt context: integer code only, no floating-point register is saved
 * by the entries. */
#include <stdint.h>

#include "intc.h"
#include "sections.h"

extern "C" {

/* Entered from irq_handler in System mode, IRQ masked, with the value read
 * from ICCIAR; irq_handler writes the end of interrupt after the return. */
SECTION_CODE_HANDLER void INTC_Handler_Interrupt(uint32_t icciar) {
  const uint16_t int_id = (uint16_t)(icciar & INTC_ICCIAR_ID_MASK);

  if (int_id >= INTC_ID_TOTAL) {
    Userdef_INTC_UndefId(int_id);
    /* Not reached with this board's hook; never index the table with it. */
    return;
  }

  /* Nesting: a higher-priority interrupt may pre-empt the handler. */
  __asm__ volatile("cpsie i" ::: "memory");

  const uint32_t icdicfr = INTC_ICDICFR[int_id / 16U];
  const uint32_t int_sense = (icdicfr >> (((int_id % 16U) * 2U) + 1U)) & 1UL;

  Userdef_INTC_HandlerExe(int_id, int_sense);

  __asm__ volatile("cpsid i" ::: "memory");
}

/* Reached from fiq_handler by a plain branch, in FIQ mode on the FIQ stack;
 * saves what the procedure-call convention lets the callee clobber. */
SECTION_CODE_HANDLER __attribute__((naked, target("arm"))) void FiqHandler_Interrupt(void) {
  __asm__ volatile(
      "push   {r0-r3, r12, lr}\n\t"
      "bl     Userdef_FIQ_HandlerExe\n\t"
      "pop    {r0-r3, r12, lr}\n\t"
      "subs   pc, lr, #4\n\t");
}

} /* extern "C" */
