/* Link fixture for the layout checks of firmware/linker/vxc5l.ld. Built with
 * -DOVERSIZED_DATA or -DOVERSIZED_BSS it places more than the 5 MiB the
 * lower half of the on-chip RAM offers in that region; built with neither it
 * is small and must link. */
#if defined(OVERSIZED_DATA)
/* Initialised, so it lands in DATA and is copied from the load image. */
__attribute__((used)) char link_guard_payload[0x500000] = {1};
#elif defined(OVERSIZED_BSS)
__attribute__((used)) char link_guard_payload[0x500000];
#else
__attribute__((used)) char link_guard_payload[64] = {1};
#endif

/* The two 64-byte vector tables the layout requires. */
__attribute__((used, section("VECTOR_TABLE"))) const unsigned int link_guard_vectors[16] = {0};
__attribute__((used, section("VECTOR_MIRROR_TABLE"))) const unsigned int link_guard_mirror[16] = {0};

__attribute__((used)) void Start(void) {
  for (;;) {
  }
}
