/* Console line discipline over the serial character channel: output with line
 * feed turned into carriage return plus line feed, input with echo, backspace,
 * two-byte characters and carriage return as the line end. */
#ifndef SIORW_H
#define SIORW_H

#include <stdint.h>

#include "v_typedefs.h"

/* File numbers. */
#define STDIN (0)
#define STDOUT (1)
#define STDERR (2)

#define SIORW_SUCCESS (0)
#define SIORW_ERROR (-1)

#define SIORW_FLAG_OFF (0)
#define SIORW_FLAG_ON (1)

#ifdef __cplusplus
extern "C" {
#endif

/* Sends `writing_b` entries (low 8 bits of each) to the terminal. Accepts
 * STDOUT and STDERR only. Returns `writing_b`, or SIORW_ERROR. */
int32_t SioWrite(int32_t file_no, const int_t* buffer, uint32_t writing_b);

/* Reads up to `reading_b` entries from the terminal, echoing them; a carriage
 * return ends the read with a stored line feed. Accepts STDIN only. Returns the
 * number of entries stored, or SIORW_ERROR after a reception error. */
int32_t SioRead(int32_t file_no, int_t* buffer, uint32_t reading_b);

#ifdef __cplusplus
}
#endif

#endif /* SIORW_H */
