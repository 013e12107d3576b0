/*
 * Replaces Unicorn's out-of-line load and store helpers for ARM, so that a listener hears of the
 * accesses that leave the generated code and an IoDirect can answer some of them in the engine's
 * place. Macros generate the wrappers: each tells the thread's listener, tries the direct path if
 * its width and byte order allow, and otherwise calls the engine's original, found through dlsym.
 * A store is reported a second time once it is done. StoreListening installs a listener for the
 * length of a scope, and two queries tell whether the wrappers have really taken the helpers'
 * place.
 */
#include "core/store_watch.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdint>

#include "core/io_direct.h"

// Declared ahead because the lookups below compare these addresses, while the definitions come
// from the macros at the end. The signatures must match what the macros generate.
extern "C" void helper_le_stl_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val,
                                      std::uint32_t oi, std::uintptr_t ra);
extern "C" std::uint64_t helper_le_ldul_mmu_arm(void* env, std::uint32_t addr, std::uint32_t oi,
                                                std::uintptr_t ra);

namespace vxc5l {
namespace {

// The engine's store helpers (its ARM target), by the signatures of the
// release served: (env, address, value, memory operation index, return address).
struct Helpers {
  using St8 = void (*)(void*, std::uint32_t, std::uint8_t, std::uint32_t, std::uintptr_t);
  using St16 = void (*)(void*, std::uint32_t, std::uint16_t, std::uint32_t, std::uintptr_t);
  using St32 = void (*)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t);
  using St64 = void (*)(void*, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t);
  // A byte has no byte order, so it needs one helper where the wider stores need a little-endian
  // and a big-endian one.
  St8 stb = nullptr;
  St16 le_stw = nullptr, be_stw = nullptr;
  St32 le_stl = nullptr, be_stl = nullptr;
  St64 le_stq = nullptr, be_stq = nullptr;
  bool usable = false;
};

// Its load helpers: (env, address, memory operation index, return address),
// the value widened to the host register.
struct LoadHelpers {
  using Ld = std::uint64_t (*)(void*, std::uint32_t, std::uint32_t, std::uintptr_t);
  // Signed and unsigned loads differ in how they fill the 64-bit result: the byte 0x80 comes back
  // as 0x80 from ldub and as 0xFFFFFFFFFFFFFF80 from ldsb. An 8-byte load fills the whole result,
  // so it has no signed form.
  Ld ldub = nullptr, ldsb = nullptr;
  Ld le_lduw = nullptr, be_lduw = nullptr, le_ldsw = nullptr, be_ldsw = nullptr;
  Ld le_ldul = nullptr, be_ldul = nullptr, le_ldsl = nullptr, be_ldsl = nullptr;
  Ld le_ldq = nullptr, be_ldq = nullptr;
  bool usable = false;
};

// The helper signatures above are written for this release only, so any other version makes both
// tables unusable.
bool served_release() {
  unsigned major = 0, minor = 0;
  return (uc_version(&major, &minor) >> 8) == 0x020001;
}

// Has to skip this program's own definitions: the wrappers below bear the same names, and a
// wrapper that found itself here would recurse without end.
template <typename F>
F find(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Filled on the first call and kept. That call may come from a wrapper in the middle of an access
// or from store_helpers_served, whichever is earlier.
const Helpers& helpers() {
  static const Helpers h = [] {
    Helpers r;
    r.stb = find<Helpers::St8>("helper_ret_stb_mmu_arm");
    r.le_stw = find<Helpers::St16>("helper_le_stw_mmu_arm");
    r.be_stw = find<Helpers::St16>("helper_be_stw_mmu_arm");
    r.le_stl = find<Helpers::St32>("helper_le_stl_mmu_arm");
    r.be_stl = find<Helpers::St32>("helper_be_stl_mmu_arm");
    r.le_stq = find<Helpers::St64>("helper_le_stq_mmu_arm");
    r.be_stq = find<Helpers::St64>("helper_be_stq_mmu_arm");
    // The engine reaches ours only when the program exports them; otherwise
    // the name resolves to the engine's own.
    const bool ours = dlsym(RTLD_DEFAULT, "helper_le_stl_mmu_arm") ==
                      reinterpret_cast<void*>(&helper_le_stl_mmu_arm);
    // Three things must hold: the release matches, the program's symbol is the one a global lookup
    // finds, and each original exists. The symbol test is made on the little-endian word store
    // alone and speaks for all seven stores.
    r.usable = served_release() && ours && r.stb && r.le_stw && r.be_stw && r.le_stl && r.be_stl &&
               r.le_stq && r.be_stq;
    return r;
  }();
  return h;
}

// Built like the store table but judged separately, so loads can be served while stores are not,
// or the other way round.
const LoadHelpers& load_helpers() {
  static const LoadHelpers h = [] {
    LoadHelpers r;
    r.ldub = find<LoadHelpers::Ld>("helper_ret_ldub_mmu_arm");
    r.ldsb = find<LoadHelpers::Ld>("helper_ret_ldsb_mmu_arm");
    r.le_lduw = find<LoadHelpers::Ld>("helper_le_lduw_mmu_arm");
    r.be_lduw = find<LoadHelpers::Ld>("helper_be_lduw_mmu_arm");
    r.le_ldsw = find<LoadHelpers::Ld>("helper_le_ldsw_mmu_arm");
    r.be_ldsw = find<LoadHelpers::Ld>("helper_be_ldsw_mmu_arm");
    r.le_ldul = find<LoadHelpers::Ld>("helper_le_ldul_mmu_arm");
    r.be_ldul = find<LoadHelpers::Ld>("helper_be_ldul_mmu_arm");
    r.le_ldsl = find<LoadHelpers::Ld>("helper_le_ldsl_mmu_arm");
    r.be_ldsl = find<LoadHelpers::Ld>("helper_be_ldsl_mmu_arm");
    r.le_ldq = find<LoadHelpers::Ld>("helper_le_ldq_mmu_arm");
    r.be_ldq = find<LoadHelpers::Ld>("helper_be_ldq_mmu_arm");
    // The little-endian unsigned word load stands for all twelve loads here. If the names were not
    // exported, the global lookup would return the engine's function and the addresses would
    // differ.
    const bool ours = dlsym(RTLD_DEFAULT, "helper_le_ldul_mmu_arm") ==
                      reinterpret_cast<void*>(&helper_le_ldul_mmu_arm);
    r.usable = served_release() && ours && r.ldub && r.ldsb && r.le_lduw && r.be_lduw &&
               r.le_ldsw && r.be_ldsw && r.le_ldul && r.be_ldul && r.le_ldsl && r.be_ldsl &&
               r.le_ldq && r.be_ldq;
    return r;
  }();
  return h;
}

// One listener per thread: it hears only accesses made on the thread that installed it. While it
// is null, a wrapper pays just for the test.
thread_local StoreListener* listening = nullptr;

// Called for loads and stores before anything is done, so the listener can still read what a store
// is about to overwrite. ra is the return address the engine gave the helper.
inline void before(std::uint32_t addr, unsigned size, bool write, std::uintptr_t ra) {
  if (listening) listening->before_access(addr, size, write, ra);
}

// Reached only when the store has returned, whether the engine or the direct path did it. Loads
// have no such second call.
inline void stored(std::uint32_t addr, unsigned size) {
  if (listening) listening->on_store(addr, size);
}

// Reached from the loads that could go direct, when no IoDirect is serving and a probe is set; the
// caller has already checked io_probe_call for null.
[[gnu::noinline]] void note_probe_call(void* env, std::uint32_t addr, std::uint32_t oi,
                                       std::uintptr_t ra) {
  HelperCall& call = *io_probe_call;
  // The page test comes first, so accesses elsewhere are not counted: with page 0x40001000,
  // address 0x40001004 masks to 0x40001000 and counts, 0x40002000 does not. Only the first hit is
  // recorded; later ones just raise calls, which shows that there was more than one.
  if ((addr & ~0xFFFu) != call.page || call.calls++ > 0) return;
  call.env = env;
  call.addr = addr;
  call.oi = oi;
  call.ra = ra;
}

}  // namespace

// Tells a caller whether it can rely on hearing of stores. The wrappers do not look at this flag
// themselves.
bool store_helpers_served() {
  return helpers().usable;
}

bool load_helpers_served() {
  return load_helpers().usable;
}

// Scopes may nest on a thread: the inner listener replaces the outer one rather than joining it,
// and a null listener silences the thread for the scope.
StoreListening::StoreListening(StoreListener* listener) : previous_(listening) {
  listening = listener;
}

// Must run on the thread that constructed the object and in reverse order of construction, since
// it simply writes back the saved pointer.
StoreListening::~StoreListening() {
  listening = previous_;
}

}  // namespace vxc5l

// The engine calls these through its symbol table; each asks the listener
// first, then does the store and tells the listener. A store that faults
// leaves the helper by a long jump and is not told: it did not happen. A
// little-endian store of up to a word may be served directly (io_direct.h).
extern "C" {

// For big-endian and 8-byte stores, which are not offered to IoDirect. The engine's arguments go
// on unchanged, ra included: the original needs the return address into the generated code, not
// one inside this wrapper.
#define VXC5L_STORE(name, member, type, size)                                              \
  void name(void* env, std::uint32_t addr, type val, std::uint32_t oi, std::uintptr_t ra) { \
    vxc5l::before(addr, size, true, ra);                                                    \
    vxc5l::helpers().member(env, addr, val, oi, ra);                                        \
    vxc5l::stored(addr, size);                                                              \
  }
// The engine's helper runs if no IoDirect is serving or if store() returns false, so a declined
// access goes the usual way. The listener is told in both cases and cannot tell them apart.
#define VXC5L_DIRECT_STORE(name, member, type, size)                                       \
  void name(void* env, std::uint32_t addr, type val, std::uint32_t oi, std::uintptr_t ra) { \
    vxc5l::before(addr, size, true, ra);                                                    \
    vxc5l::IoDirect* direct = vxc5l::io_direct_serving;                                     \
    if (!direct || !direct->store(env, addr, size, oi, ra, val))                            \
      vxc5l::helpers().member(env, addr, val, oi, ra);                                      \
    vxc5l::stored(addr, size);                                                              \
  }
// The last argument must be the width of the type in bytes, as both the listener and IoDirect go
// by it.
VXC5L_DIRECT_STORE(helper_ret_stb_mmu_arm, stb, std::uint8_t, 1)
VXC5L_DIRECT_STORE(helper_le_stw_mmu_arm, le_stw, std::uint16_t, 2)
VXC5L_STORE(helper_be_stw_mmu_arm, be_stw, std::uint16_t, 2)
VXC5L_DIRECT_STORE(helper_le_stl_mmu_arm, le_stl, std::uint32_t, 4)
VXC5L_STORE(helper_be_stl_mmu_arm, be_stl, std::uint32_t, 4)
VXC5L_STORE(helper_le_stq_mmu_arm, le_stq, std::uint64_t, 8)
VXC5L_STORE(helper_be_stq_mmu_arm, be_stq, std::uint64_t, 8)
#undef VXC5L_DIRECT_STORE
#undef VXC5L_STORE

// The loads: the listener is asked first, then the load is done. A
// little-endian load of up to a word may be served directly, its value
// widened as the engine's helper widens it (`wide`: from the unsigned or
// signed type of its size). The start-up check's access is noted.
#define VXC5L_LOAD(name, member, size)                                                     \
  std::uint64_t name(void* env, std::uint32_t addr, std::uint32_t oi, std::uintptr_t ra) { \
    vxc5l::before(addr, size, false, ra);                                                  \
    return vxc5l::load_helpers().member(env, addr, oi, ra);                                \
  }
#define VXC5L_DIRECT_LOAD(name, member, size, wide)                                        \
  std::uint64_t name(void* env, std::uint32_t addr, std::uint32_t oi, std::uintptr_t ra) { \
    vxc5l::before(addr, size, false, ra);                                                  \
    if (vxc5l::IoDirect* direct = vxc5l::io_direct_serving) {                              \
      std::uint32_t value = 0;                                                             \
      if (direct->load(env, addr, size, oi, ra, value))                                    \
        return static_cast<std::uint64_t>(static_cast<wide>(value));                       \
    } else if (vxc5l::io_probe_call) {                                                     \
      vxc5l::note_probe_call(env, addr, oi, ra);                                           \
    }                                                                                      \
    return vxc5l::load_helpers().member(env, addr, oi, ra);                                \
  }
VXC5L_DIRECT_LOAD(helper_ret_ldub_mmu_arm, ldub, 1, std::uint8_t)
VXC5L_DIRECT_LOAD(helper_ret_ldsb_mmu_arm, ldsb, 1, std::int8_t)
VXC5L_DIRECT_LOAD(helper_le_lduw_mmu_arm, le_lduw, 2, std::uint16_t)
VXC5L_LOAD(helper_be_lduw_mmu_arm, be_lduw, 2)
VXC5L_DIRECT_LOAD(helper_le_ldsw_mmu_arm, le_ldsw, 2, std::int16_t)
VXC5L_LOAD(helper_be_ldsw_mmu_arm, be_ldsw, 2)
VXC5L_DIRECT_LOAD(helper_le_ldul_mmu_arm, le_ldul, 4, std::uint32_t)
VXC5L_LOAD(helper_be_ldul_mmu_arm, be_ldul, 4)
VXC5L_DIRECT_LOAD(helper_le_ldsl_mmu_arm, le_ldsl, 4, std::int32_t)
VXC5L_LOAD(helper_be_ldsl_mmu_arm, be_ldsl, 4)
VXC5L_LOAD(helper_le_ldq_mmu_arm, le_ldq, 8)
VXC5L_LOAD(helper_be_ldq_mmu_arm, be_ldq, 8)
#undef VXC5L_DIRECT_LOAD
#undef VXC5L_LOAD

}  // extern "C"
