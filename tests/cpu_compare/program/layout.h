// The results area that the scenario program writes and both machines' readers
// take apart: one record of kRecordWords 32-bit words per scenario. Shared by
// the program (assembly) and the host test.
#pragma once

#define REC_WORDS 32
#define REC_BYTES (REC_WORDS * 4)
#define SCENARIO_COUNT 31

// Word offsets of a record (bytes: multiply by 4).
#define REC_RAN 0       // 1 once the scenario reached its end
#define REC_ENTRIES 1   // exception entries taken during the scenario
#define REC_VECTOR 2    // which vector the first entry came through
#define REC_CPSR 3      // CPSR at the handler's first instruction
#define REC_SPSR 4      // SPSR_mode at entry
#define REC_LR 5        // LR_mode at entry, minus the scenario's reference address
#define REC_SP 6        // SP_mode at entry
#define REC_FSR 7       // DFSR or IFSR (aborts)
#define REC_FAR 8       // DFAR or IFAR (aborts)
#define REC_IAR 9       // the acknowledge read by an interrupt handler
#define REC_X0 10       // 8 words the scenario's handler records (banked registers, ...)
#define REC_AFTER_CPSR 18
#define REC_A0 19       // r0..r3 after the return
#define REC_Y0 23       // 9 words the scenario records after the return

// The vector a handler came through: its offset in the table divided by 4,
// plus 0x10 for the table at 0xFFFF0000, 0x20 for the Thumb one.
#define VEC_UND 1
#define VEC_SVC 2
#define VEC_PABT 3
#define VEC_DABT 4
#define VEC_IRQ 6
#define VEC_FIQ 7
#define VEC_HIGH 0x10
#define VEC_THUMB 0x20  // the table for SCTLR.TE

// Two shared peripheral interrupts: A is the lower priority one.
#define IRQ_A 90
#define IRQ_B 91
#define PRIO_A 0xA0
#define PRIO_B 0x80

// A 1 MiB section whose translation entry faults.
#define FAULT_VA 0x70000000
// The section the vectors at 0xFFFF0000 live in, and the RAM behind it.
#define HIGH_VA 0xFFF00000
#define HIGH_PA 0x60100000
