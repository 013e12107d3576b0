/* Standby control: the chip's standby registers at their start-up values, with
 * the modules the drivers use taken out of module standby. */
#ifndef STB_INIT_H
#define STB_INIT_H

#ifdef __cplusplus
extern "C" {
#endif

void STB_Init(void);

#ifdef __cplusplus
}
#endif

#endif /* STB_INIT_H */
