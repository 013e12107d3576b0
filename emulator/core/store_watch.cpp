#include "core/store_watch.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdint>

extern "C" void helper_le_stl_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val,
                                      std::uint32_t oi, std::uintptr_t ra);

namespace vxc5l {
namespace {

// The engine's store helpers (its ARM target), by the signatures of the
// release served: (env, address, value, memory operation index, return address).
struct Helpers {
  using St8 = void (*)(void*, std::uint32_t, std::uint8_t, std::uint32_t, std::uintptr_t);
  using St16 = void (*)(void*, std::uint32_t, std::uint16_t, std::uint32_t, std::uintptr_t);
  using St32 = void (*)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t);
  using St64 = void (*)(void*, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t);
  St8 stb = nullptr;
  St16 le_stw = nullptr, be_stw = nullptr;
  St32 le_stl = nullptr, be_stl = nullptr;
  St64 le_stq = nullptr, be_stq = nullptr;
  bool usable = false;
};

template <typename F>
F find(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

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
    unsigned major = 0, minor = 0;
    const unsigned version = uc_version(&major, &minor);
    // The engine reaches ours only when the program exports them; otherwise
    // the name resolves to the engine's own.
    const bool ours = dlsym(RTLD_DEFAULT, "helper_le_stl_mmu_arm") ==
                      reinterpret_cast<void*>(&helper_le_stl_mmu_arm);
    r.usable = (version >> 8) == 0x020001 && ours && r.stb && r.le_stw && r.be_stw && r.le_stl &&
               r.be_stl && r.le_stq && r.be_stq;
    return r;
  }();
  return h;
}

thread_local StoreListener* listening = nullptr;

inline void stored(std::uint32_t addr, unsigned size) {
  if (listening) listening->on_store(addr, size);
}

}  // namespace

bool store_helpers_served() {
  return helpers().usable;
}

StoreListening::StoreListening(StoreListener* listener) : previous_(listening) {
  listening = listener;
}

StoreListening::~StoreListening() {
  listening = previous_;
}

}  // namespace vxc5l

// The engine calls these through its symbol table; each does the store and
// then tells the listener. A store that faults leaves the helper by a long
// jump and is not told: it did not happen.
extern "C" {

void helper_ret_stb_mmu_arm(void* env, std::uint32_t addr, std::uint8_t val, std::uint32_t oi,
                            std::uintptr_t ra) {
  vxc5l::helpers().stb(env, addr, val, oi, ra);
  vxc5l::stored(addr, 1);
}

void helper_le_stw_mmu_arm(void* env, std::uint32_t addr, std::uint16_t val, std::uint32_t oi,
                           std::uintptr_t ra) {
  vxc5l::helpers().le_stw(env, addr, val, oi, ra);
  vxc5l::stored(addr, 2);
}

void helper_be_stw_mmu_arm(void* env, std::uint32_t addr, std::uint16_t val, std::uint32_t oi,
                           std::uintptr_t ra) {
  vxc5l::helpers().be_stw(env, addr, val, oi, ra);
  vxc5l::stored(addr, 2);
}

void helper_le_stl_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                           std::uintptr_t ra) {
  vxc5l::helpers().le_stl(env, addr, val, oi, ra);
  vxc5l::stored(addr, 4);
}

void helper_be_stl_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                           std::uintptr_t ra) {
  vxc5l::helpers().be_stl(env, addr, val, oi, ra);
  vxc5l::stored(addr, 4);
}

void helper_le_stq_mmu_arm(void* env, std::uint32_t addr, std::uint64_t val, std::uint32_t oi,
                           std::uintptr_t ra) {
  vxc5l::helpers().le_stq(env, addr, val, oi, ra);
  vxc5l::stored(addr, 8);
}

void helper_be_stq_mmu_arm(void* env, std::uint32_t addr, std::uint64_t val, std::uint32_t oi,
                           std::uintptr_t ra) {
  vxc5l::helpers().be_stq(env, addr, val, oi, ra);
  vxc5l::stored(addr, 8);
}

}  // extern "C"
