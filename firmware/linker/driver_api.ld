/* The drivers' entry points are the board's programming interface: they stay
 * in the image even where this demonstration does not call them, so that a
 * debugger (or a test) can. Linked as an implicit script beside vxc5l.ld. */
EXTERN(VXC_IO_RegWrite_8 VXC_IO_RegWrite_16 VXC_IO_RegWrite_32)
EXTERN(VXC_IO_RegRead_8 VXC_IO_RegRead_16 VXC_IO_RegRead_32)
EXTERN(V_RTC_Init V_RTC_Open V_RTC_Close V_RTC_SetCnt V_RTC_GetCnt V_RTC_SetAlarm V_RTC_GetAlarm)
EXTERN(V_INTC_Init V_INTC_RegistIntFunc V_INTC_Enable V_INTC_Disable V_INTC_SetPriority)
EXTERN(V_INTC_SetMaskLevel V_INTC_GetMaskLevel V_INTC_GetPendingStatus V_INTC_SetConfiguration)
EXTERN(V_OSTM_Init V_OSTM_Open V_OSTM_Close)
EXTERN(V_SCIF_UART_Init V_BSC_Init)
/* The standard library's stream hooks are entry points of the console as well:
 * _read and _write reach them inline, and these are the out-of-line copies for
 * callers of the library functions themselves. */
EXTERN(fputc fgetc ferror)
