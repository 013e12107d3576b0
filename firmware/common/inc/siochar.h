/* The console's character channel on serial channel 2, polled. */
#ifndef SIOCHAR_H
#define SIOCHAR_H

#include "v_typedefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the channel and its two pins up; the channel then sends and receives. */
void IoInitScif2(void);

/* Waits for a received character and returns it (0 to 255). Returns -1 at once
 * when a reception error was recorded, after clearing it. */
int_t IoGetchar(void);

/* Waits until the channel can take a character, then hands it the low 8 bits
 * of `buffer`. Does not wait for the character to leave the line. */
void IoPutchar(int_t buffer);

#ifdef __cplusplus
}
#endif

#endif /* SIOCHAR_H */
