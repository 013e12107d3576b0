/* Integration scaffolding while the modules are written in parallel: every
 * definition here is weak and yields to the real one. Removed once all exist. */
#include <stdint.h>

extern "C" {
// Lets the firmware link while modules are absent. C linkage leaves parameter types out of the
// symbol name, so the void* parameters of the RTC fallbacks still match callers that pass their
// own struct types. Fallbacks that report a status return -1, so a caller that checks it takes the
// failure path, while the entry points and handlers that have nowhere to return to spin forever.
__attribute__((weak)) void STB_CancelDeepStandby(void) {}
__attribute__((weak)) void V_INTC_Init(void) {}
__attribute__((weak)) void IoInitScif2(void) {}
__attribute__((weak)) int IoGetchar(void) { return -1; }
__attribute__((weak)) void IoPutchar(int) {}
__attribute__((weak)) void LedInit(void) {}
__attribute__((weak)) void LedOn(void) {}
__attribute__((weak)) void LedOff(void) {}
__attribute__((weak)) int32_t V_OSTM_Init(uint32_t, uint32_t, uint32_t) { return -1; }
__attribute__((weak)) int32_t V_OSTM_Open(uint32_t) { return -1; }
__attribute__((weak)) int32_t V_OSTM_Close(uint32_t) { return -1; }
__attribute__((weak)) int32_t V_INTC_RegistIntFunc(uint16_t, void (*)(uint32_t)) { return -1; }
__attribute__((weak)) int32_t V_INTC_SetPriority(uint16_t, uint8_t) { return -1; }
__attribute__((weak)) int32_t V_INTC_Enable(uint16_t) { return -1; }
__attribute__((weak)) int32_t V_INTC_Disable(uint16_t) { return -1; }
__attribute__((weak)) void Sample_Main(void) { for (;;) {} }
__attribute__((weak)) int32_t V_RTC_Init(void) { return -1; }
__attribute__((weak)) int32_t V_RTC_Open(void) { return -1; }
__attribute__((weak)) int32_t V_RTC_Close(void) { return -1; }
__attribute__((weak)) int32_t V_RTC_SetCnt(void*) { return -1; }
// With this -1, Sample_RTC_DeepStandby gives up before it sets an alarm or enters standby.
__attribute__((weak)) int32_t V_RTC_GetCnt(void*) { return -1; }
__attribute__((weak)) int32_t V_RTC_SetAlarm(void*, void*) { return -1; }
__attribute__((weak)) int32_t V_RTC_GetAlarm(void*, void*) { return -1; }
__attribute__((weak)) void Sample_RTC_TransitionDeepStandby(void) { for (;;) {} }
__attribute__((weak)) int RTC_GetTimeCanDeepStb(void*) { return 0; }
__attribute__((weak)) void irq_handler(void) { for (;;) {} }
__attribute__((weak)) void fiq_handler(void) { for (;;) {} }
}

// Stands outside the C block because the language gives main linkage rules of its own.
__attribute__((weak)) int main(void) { for (;;) {} }
