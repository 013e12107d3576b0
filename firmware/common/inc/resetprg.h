/* Board start-up entry: the run-time start calls $Sub$$main in place of
 * main; it sets up the board and then calls the application's main. */
#ifndef RESETPRG_H
#define RESETPRG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Never returns in this firmware; if main returns, its result is passed on
 * to the run-time start. */
int $Sub$$main(void) __asm__("\"$Sub$$main\"");  /* quoted: '$' in a branch */

/* Caches and branch prediction on (src/asm/l1_cache_init.S). */
void L1CacheInit(void);

/* Vector base to the RAM copy of the vectors (src/asm/vbar_init.S). */
void VbarInit(void);

#ifdef __cplusplus
}
#endif

#endif /* RESETPRG_H */
