/* Interval timer driver: argument checks, then the board function or the
 * channel's start and stop registers. */
#include <stdint.h>

#include "ostm.h"
#include "ostm_iodefine.h"

#define OSTM_TRIGGER (1U)

// Indexed by channel number after the check against OSTM_CH_TOTAL, so the list needs at least two
// entries.
static volatile struct st_ostm* const ostm_channels[OSTM_COUNT] = OSTM_ADDRESS_LIST;

static void OSTM_Open(volatile struct st_ostm* ostm);
static void OSTM_Close(volatile struct st_ostm* ostm, uint32_t* count);

extern "C" {

int32_t V_OSTM_Init(uint32_t channel, uint32_t mode, uint32_t cycle) {
  if ((channel >= OSTM_CH_TOTAL) || (mode > OSTM_MODE_COMPARE)) {
    return -1;
  }
  if (0U == channel) {
    return Userdef_OSTM0_Init(mode, cycle);
  }
  // Only channel 1 gets here, larger numbers being refused above; cycle is passed on unchecked.
  return Userdef_OSTM1_Init(mode, cycle);
}

int32_t V_OSTM_Open(uint32_t channel) {
  if (channel >= OSTM_CH_TOTAL) {
    return -1;
  }
  OSTM_Open(ostm_channels[channel]);
  return 0;
}

int32_t V_OSTM_Close(uint32_t channel, uint32_t* count) {
  // A refused channel leaves *count unwritten, so callers must test the result before using it.
  if (channel >= OSTM_CH_TOTAL) {
    return -1;
  }
  OSTM_Close(ostm_channels[channel], count);
  return 0;
}

} /* extern "C" */

static void OSTM_Open(volatile struct st_ostm* ostm) {
  ostm->OSTMnTS = OSTM_TRIGGER;
}

static void OSTM_Close(volatile struct st_ostm* ostm, uint32_t* count) {
  // Stop before reading: the other order would miss counts that elapse until the stop. The pointer
  // is not tested for null.
  ostm->OSTMnTT = OSTM_TRIGGER;
  *count = ostm->OSTMnCNT;
}
