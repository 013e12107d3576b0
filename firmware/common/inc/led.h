/* The board's heartbeat LED on pin 10 of port 4, lit while the pin is low. */
#ifndef LED_H
#define LED_H

/* main_led_flg values. */
#define MAIN_LED_ON (1U)
#define MAIN_LED_OFF (0U)

#ifdef __cplusplus
extern "C" {
#endif

void LedInit(void);
void LedOn(void);
void LedOff(void);

#ifdef __cplusplus
}
#endif

#endif /* LED_H */
