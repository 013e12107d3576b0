/* Enable_VFP: access to cp10/cp11 without the Advanced SIMD or D16-D31
 * disables, then FPEXC.EN. */
    .syntax unified
    .arm
    .section CODE_FPU_INIT, "ax", %progbits

#define CPACR_CP10_CP11_FULL (0xF << 20)
#define CPACR_ASEDIS_D32DIS (0x3 << 30)
#define FPEXC_EN (1 << 30)

    .global Enable_VFP
    .type Enable_VFP, %function
Enable_VFP:
    mrc     p15, 0, r0, c1, c0, 2
    orr     r0, r0, #CPACR_CP10_CP11_FULL
    bic     r0, r0, #CPACR_ASEDIS_D32DIS
    mcr     p15, 0, r0, c1, c0, 2
    isb
    mov     r0, #FPEXC_EN
    vmsr    fpexc, r0
    isb
    bx      lr
    .size Enable_VFP, . - Enable_VFP
