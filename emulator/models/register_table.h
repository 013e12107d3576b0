// Registers listed once per model: offset, width, reset value, access rule and
// behaviour, from which the model's bus callbacks, peek(), register names,
// guest errors and save/restore all follow.
//
//   const RegisterTable<FooModel>& FooModel::table() {
//     static const RegisterTable<FooModel> t("foo", {
//         {.name = "FOO_CTRL", .addr = 0xE8000000, .width = 2, .reset = 0x0040},
//         {.name = "FOO_STATUS", .addr = 0xE8000004, .width = 2,
//          .access = RegAccess::kFlagsReadThenZero, .flags = 0x00FF,
//          .after_read = &FooModel::status_read},
//     });
//     return t;
//   }
//
// An array of registers is one row with `count` and `stride`; its name holds
// "%u" where the element number goes ("OSTM%uCMP", "ICDIPR%u").
#pragma once

#include <algorithm>
#include <array>
#include <any>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/device.h"

namespace vxc5l {

enum class RegAccess : std::uint8_t {
  kReadWrite,          // storage (the implemented bits)
  kReadOnly,           // a write is refused
  kWriteOnly,          // a read is refused
  kFlagsReadThenZero,  // a flag bit clears when written 0 after it was read as 1;
                       // the other implemented bits are storage
  kFlagsZero,          // a flag bit clears when written 0, 1 keeps it; the
                       // other implemented bits are storage
};

// The element of a register row that an access reached.
struct RegisterRef {
  unsigned index;       // element of an array row, 0 otherwise
  std::uint32_t addr;   // the element's address
  std::uint32_t lanes;  // the bits this access covers (a byte of a word, or all)
};

template <class M>
struct Register {
  const char* name;
  std::uint32_t addr;
  std::uint8_t width;  // bytes
  RegAccess access = RegAccess::kReadWrite;
  std::uint32_t reset = 0;
  std::uint32_t mask = 0xFFFFFFFF;  // implemented bits: the others read 0
  std::uint32_t flags = 0;          // the flag bits of the kFlags* rules
  // The value where it is not plain storage (computed from the model's state).
  std::uint32_t (M::*get)(const RegisterRef&) const = nullptr;
  // A firmware write in place of the access rule.
  void (M::*set)(const RegisterRef&, std::uint32_t value) = nullptr;
  // Side effects of a firmware read, after its value is taken.
  void (M::*after_read)(const RegisterRef&) = nullptr;
  // After a firmware write, with the value the register held before.
  void (M::*after_write)(const RegisterRef&, std::uint32_t old) = nullptr;
  // After the stored value changed by a write or by a test's poke().
  void (M::*changed)(const RegisterRef&) = nullptr;
  std::uint16_t count = 1;
  std::uint16_t stride = 0;
  bool byte_lanes = false;  // each byte can be read and written on its own
};

// Register content that lives in the model's state: one value per element,
// and which flag bits were read as 1.
struct RegisterValues {
  std::vector<std::uint32_t> value;
  std::vector<std::uint32_t> seen;
};

namespace regtable {

struct Element {
  std::string name;
  std::uint32_t addr;
  std::uint32_t row;
  unsigned index;
  std::uint32_t slot = 0;  // its place among the table's elements (by address)
};

// Which element (its position + 1; 0: none) each byte of a page of
// registers belongs to: a look-up by address is one index.
inline constexpr std::uint32_t kIndexPage = 0x1000;
struct PageIndex {
  std::uint32_t base;
  std::vector<std::uint16_t> element;  // kIndexPage entries
};
// The entries of the page that holds `addr`, added on first use.
std::uint16_t* index_page(std::vector<PageIndex>& pages, std::uint32_t addr);
inline constexpr std::array<std::uint16_t, kIndexPage> kNoElements{};

std::string element_name(const char* pattern, unsigned index, unsigned count);
std::string hex(std::uint32_t v);
// Inline: every access of every model asks.
inline std::uint32_t width_mask(unsigned width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u;
}
std::uint32_t store_by_rule(RegAccess access, std::uint32_t mask, std::uint32_t flags,
                            std::uint32_t lanes, std::uint32_t old, std::uint32_t value,
                            std::uint32_t& seen);
std::string refusal_text(AccessKind kind, std::uint32_t addr, unsigned width, const Element& e,
                         unsigned reg_width, RegAccess access, bool byte_lanes);

}  // namespace regtable

template <class M>
class RegisterTable {
 public:
  using Row = Register<M>;

  // Not copied: it points into its own index.
  RegisterTable(const RegisterTable&) = delete;
  RegisterTable& operator=(const RegisterTable&) = delete;

  RegisterTable(std::string_view block, std::initializer_list<Row> rows)
      : block_(block), rows_(rows) {
    for (std::uint32_t r = 0; r < rows_.size(); ++r) {
      const Row& row = rows_[r];
      for (unsigned i = 0; i < row.count; ++i) {
        elements_.push_back({regtable::element_name(row.name, i, row.count),
                             row.addr + i * std::uint32_t{row.stride}, r, i});
      }
    }
    std::sort(elements_.begin(), elements_.end(),
              [](const auto& a, const auto& b) { return a.addr < b.addr; });
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      elements_[i].slot = static_cast<std::uint32_t>(i);
    }
    build_index();
    entries_.reserve(elements_.size());
    for (const regtable::Element& e : elements_) {
      entries_.push_back({rows_[e.row], &e, e.addr, e.index, e.slot});
    }
    if (!pages_.empty()) {
      first_base_ = pages_.front().base;
      first_ = pages_.front().element.data();
    }
  }

  // What an access needs of an element, in one place: its row's copy and
  // where it is (the access path follows no further pointer).
  struct Entry {
    Row row;
    const regtable::Element* element;
    std::uint32_t addr;
    unsigned index;
    std::uint32_t slot;
  };

  std::string_view block() const { return block_; }
  const std::vector<regtable::Element>& elements() const { return elements_; }
  const Row& row(const regtable::Element& e) const { return rows_[e.row]; }
  std::size_t slot(const regtable::Element& e) const { return e.slot; }

  // The element whose bytes include `addr`. Every access asks: the first
  // page (most blocks have one) is looked at without the list.
  const regtable::Element* find(std::uint32_t addr) const {
    const Entry* x = entry(addr);
    return x ? x->element : nullptr;
  }
  // The same, as the access path takes it.
  const Entry* entry(std::uint32_t addr) const {
    if (addr - first_base_ < regtable::kIndexPage) return entry_at(first_[addr - first_base_]);
    for (const regtable::PageIndex& p : pages_) {
      if (addr - p.base < regtable::kIndexPage) return entry_at(p.element[addr - p.base]);
    }
    return nullptr;
  }
  const regtable::Element* find_exact(std::uint32_t addr) const {
    const auto* e = find(addr);
    return e && e->addr == addr ? e : nullptr;
  }

  RegisterValues reset_values() const {
    RegisterValues v;
    for (const auto& e : elements_) {
      const Row& r = rows_[e.row];
      v.value.push_back(r.reset & r.mask & regtable::width_mask(r.width));
    }
    v.seen.assign(elements_.size(), 0);
    return v;
  }

 private:
  // Each byte belongs to the element at or below it when that element's
  // width reaches it: the one with the highest address wins, so that the
  // element below does not reach past the start of the next one.
  void build_index() {
    if (elements_.size() >= 0xFFFF) throw std::length_error(block_ + ": too many registers");
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      const std::uint64_t from = elements_[i].addr;
      std::uint64_t to = from + rows_[elements_[i].row].width;
      if (i + 1 < elements_.size()) to = std::min<std::uint64_t>(to, elements_[i + 1].addr);
      for (std::uint64_t a = from; a < to; ++a) {
        regtable::index_page(pages_, static_cast<std::uint32_t>(a))[a % regtable::kIndexPage] =
            static_cast<std::uint16_t>(i + 1);
      }
    }
  }

  const Entry* entry_at(std::uint16_t entry) const {
    return entry != 0 ? &entries_[entry - 1u] : nullptr;
  }

  std::string block_;
  std::vector<Row> rows_;
  std::vector<regtable::Element> elements_;  // sorted by address
  std::vector<regtable::PageIndex> pages_;   // the element at each byte, by page
  std::vector<Entry> entries_;               // elements_'s, in the same order
  // pages_[0]'s (its entries stay where they are: the list is complete
  // before they are taken); with no page, one with no element.
  std::uint32_t first_base_ = 0;
  const std::uint16_t* first_ = regtable::kNoElements.data();
};

// Base of a model whose registers come from a table and whose whole state is
// one struct `S` with a `RegisterValues regs` member: the bus callbacks,
// peek(), register names, guest errors, save() and restore().
//
// The model provides `static const RegisterTable<M>& table()` and may
// override clock_for() (which module clock an access needs) and
// before_access() (called for every access the block takes).
template <class M, class S>
class RegisterModel : public Device {
 public:
  using State = S;

  explicit RegisterModel(DeviceContext& context) : Device(context), table_(&M::table()) {
    state_.regs = table_->reset_values();
  }

  std::string_view name() const override { return table_->block(); }

  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override {
    const Access a = find(addr, width);
    if (!a.x || a.row->access == RegAccess::kWriteOnly) return false;
    const RegisterRef ref = a.ref();
    if (!clocked(ref, AccessKind::kRead, a)) {
      value = 0;
      return true;
    }
    self().before_access(ref, AccessKind::kRead);
    // From what find() gave: the model's step above may reach anything, so
    // the table would be looked up again.
    const std::uint32_t slot = a.x->slot;
    const std::uint32_t v = a.row->get ? (self().*(a.row->get))(ref) : state_.regs.value[slot];
    if (a.row->access == RegAccess::kFlagsReadThenZero)
      state_.regs.seen[slot] |= v & a.row->flags & ref.lanes;
    if (a.row->after_read) (self().*(a.row->after_read))(ref);
    value = (v & ref.lanes) >> a.shift;
    return true;
  }

  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override {
    const Access a = find(addr, width);
    if (!a.x || a.row->access == RegAccess::kReadOnly) return false;
    const RegisterRef ref = a.ref();
    if (!clocked(ref, AccessKind::kWrite, a)) return true;
    self().before_access(ref, AccessKind::kWrite);
    const std::uint32_t v = (value << a.shift) & ref.lanes;
    const std::size_t slot = a.x->slot;
    const std::uint32_t old = a.row->get ? (self().*(a.row->get))(ref) : state_.regs.value[slot];
    if (a.row->set) {
      (self().*(a.row->set))(ref, v);
    } else {
      state_.regs.value[slot] = regtable::store_by_rule(
          a.row->access, a.row->mask & regtable::width_mask(a.row->width), a.row->flags, ref.lanes,
          state_.regs.value[slot], v, state_.regs.seen[slot]);
      if (a.row->changed) (self().*(a.row->changed))(ref);
    }
    if (a.row->after_write) (self().*(a.row->after_write))(ref, old);
    return true;
  }

  bool peek(std::uint32_t addr, unsigned width, std::uint32_t& value) const override {
    const Access a = find(addr, width);
    if (!a.x || a.row->access == RegAccess::kWriteOnly) return false;
    const RegisterRef ref = a.ref();
    value = (current(a.element(), ref) & ref.lanes) >> a.shift;
    return true;
  }

  std::string_view register_name(std::uint32_t addr) const override {
    const auto* e = regs_table().find(addr);
    return e ? std::string_view(e->name) : std::string_view();
  }

  std::string refusal(AccessKind kind, std::uint32_t addr, unsigned width) const override {
    const auto* e = regs_table().find(addr);
    if (!e) return {};
    const auto& row = regs_table().row(*e);
    return std::string(name()) + ": " +
           regtable::refusal_text(kind, addr, width, *e, row.width, row.access, row.byte_lanes) +
           " at " + regtable::hex(addr);
  }

  std::any save() const override { return state_; }
  void restore(const std::any& state) override {
    state_ = std::any_cast<const S&>(state);
    self().restored();
  }

  // The register at `addr` at its own width, as a read would give it now
  // (without side effects); nullopt where the block has none. Like the
  // three-argument peek(), it shows the content also while the module clock
  // is stopped, when a firmware read would be refused with a guest error.
  std::optional<std::uint32_t> peek(std::uint32_t addr) const {
    const auto* e = regs_table().find_exact(addr);
    if (!e || regs_table().row(*e).access == RegAccess::kWriteOnly) return std::nullopt;
    return current(*e, whole(*e));
  }

  // Test preset: stores a raw value past the access rule (the implemented
  // bits only). Throws std::out_of_range where there is no stored register.
  void poke(std::uint32_t addr, std::uint32_t value) {
    const auto* e = regs_table().find_exact(addr);
    if (!e || regs_table().row(*e).get || regs_table().row(*e).access == RegAccess::kWriteOnly)
      throw std::out_of_range(std::string(name()) + ": no register to preset at " +
                              regtable::hex(addr));
    const auto& row = regs_table().row(*e);
    state_.regs.value[regs_table().slot(*e)] = value & row.mask & regtable::width_mask(row.width);
    if (row.changed) (self().*(row.changed))(whole(*e));
  }

 protected:
  static const RegisterTable<M>& table() { return M::table(); }
  // The same, without the call and the guard of the model's function-local
  // table on every access.
  const RegisterTable<M>& regs_table() const { return *table_; }

  // The module clock the access needs; nullptr: none.
  const ClockInput* clock_for(const RegisterRef&) const { return nullptr; }
  void before_access(const RegisterRef&, AccessKind) {}
  void restored() {}

  // Stored content of the element at `addr` (one the table lists).
  std::uint32_t& stored(std::uint32_t addr) {
    return state_.regs.value[regs_table().slot(*regs_table().find_exact(addr))];
  }
  std::uint32_t stored(std::uint32_t addr) const {
    return state_.regs.value[regs_table().slot(*regs_table().find_exact(addr))];
  }
  std::uint32_t& stored(const RegisterRef& ref) { return stored(ref.addr); }
  void reset_registers() { state_.regs = regs_table().reset_values(); }

  S state_;

 private:
  struct Access {
    const typename RegisterTable<M>::Entry* x = nullptr;
    const Register<M>* row = nullptr;  // x's
    unsigned shift = 0;
    std::uint32_t lanes = 0;
    RegisterRef ref() const { return {x->index, x->addr, lanes}; }
    const regtable::Element& element() const { return *x->element; }
  };

  const RegisterTable<M>* table_;

  M& self() { return static_cast<M&>(*this); }
  const M& self() const { return static_cast<const M&>(*this); }

  Access find(std::uint32_t addr, unsigned width) const {
    const auto* x = regs_table().entry(addr);
    if (!x) return {};
    const auto& row = x->row;
    const unsigned offset = addr - x->addr;
    if (width == row.width && offset == 0) return {x, &row, 0, regtable::width_mask(width)};
    if (row.byte_lanes && width == 1) return {x, &row, 8 * offset, 0xFFu << (8 * offset)};
    return {};
  }

  RegisterRef whole(const regtable::Element& e) const {
    return {e.index, e.addr, regtable::width_mask(regs_table().row(e).width)};
  }

  std::uint32_t current(const regtable::Element& e, const RegisterRef& ref) const {
    const auto& row = regs_table().row(e);
    if (row.get) return (self().*(row.get))(ref);
    return state_.regs.value[regs_table().slot(e)];
  }

  bool clocked(const RegisterRef& ref, AccessKind kind, const Access& a) {
    const ClockInput* clock = self().clock_for(ref);
    if (clock == nullptr || clock->running()) return true;
    unclocked(kind, a.element());
    return false;
  }
  [[gnu::noinline, gnu::cold]] void unclocked(AccessKind kind, const regtable::Element& e) {
    board_.guest_error(std::string(name()) +
                       (kind == AccessKind::kRead ? ": read of " : ": write to ") + e.name +
                       " at " + regtable::hex(e.addr) + " in module standby");
  }
};

}  // namespace vxc5l
