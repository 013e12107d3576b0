/* Cache maintenance for the start-up. */
#include "cache.h"

#include "sections.h"

/* Called right after the caches are turned on: they hold nothing dirty yet,
 * so there is nothing to write back. */
extern "C" SECTION_CODE_RESET int32_t io_cache_writeback(void) {
  return 0;
}
