/* Cache maintenance hook of the start-up. */
#ifndef CACHE_H
#define CACHE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing to write back at its point of the start-up; always returns 0. */
int32_t io_cache_writeback(void);

#ifdef __cplusplus
}
#endif

#endif /* CACHE_H */
