/* Clocks, the pins of external bus area 0 and its bus controller settings,
 * set up by the reset handler before any RAM region is initialised. */
#ifndef PERIPHERAL_INIT_BASIC_H
#define PERIPHERAL_INIT_BASIC_H

#ifdef __cplusplus
extern "C" {
#endif

void Peripheral_BasicInit(void);

#ifdef __cplusplus
}
#endif

#endif /* PERIPHERAL_INIT_BASIC_H */
