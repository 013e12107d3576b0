/*
 * Stores the port registers as plain 16-bit values and reports firmware writes to observers. The
 * table gives each bank one array row, and the base class handles every access from it. After a
 * firmware write has been stored, the base class calls written(), which passes the address and the
 * old and new content to the observers in the order they were added.
 */
#include "models/ports.h"

#include <stdexcept>

namespace vxc5l {

namespace {

// Registers lie 4 bytes apart, so 12 ports span 48 bytes (0x30).
constexpr std::uint32_t kBankSize = 4 * PortsModel::kPortCount;

}  // namespace

const RegisterTable<PortsModel>& PortsModel::table() {
  // One row per bank, named after the bank's address as the pin set-up does.
  constexpr auto kWritten = &PortsModel::written;
  // "%u" becomes the port number: port 4 of the first row is PORT_3000_4 at 0xFCFE3010.
  const auto bank = [&](const char* name, std::uint32_t base) {
    return Register<PortsModel>{.name = name,
                                .addr = base,
                                .width = 2,
                                .after_write = kWritten,
                                .count = kPortCount,
                                .stride = 4};
  };
  static const RegisterTable<PortsModel> t(
      "ports", {bank("PORT_3000_%u", 0xFCFE3000), bank("PORT_3300_%u", 0xFCFE3300),
                bank("PORT_3400_%u", 0xFCFE3400), bank("PORT_3500_%u", 0xFCFE3500),
                bank("PORT_3600_%u", 0xFCFE3600), bank("PORT_3A00_%u", 0xFCFE3A00),
                bank("PORT_7000_%u", 0xFCFE7000), bank("PORT_7100_%u", 0xFCFE7100),
                bank("PORT_7200_%u", 0xFCFE7200)});
  return t;
}

PortsModel::PortsModel(DeviceContext& context) : Base(context) {}

std::vector<Window> PortsModel::windows() const {
  std::vector<Window> w;
  for (std::uint32_t bank : kBanks) w.push_back({bank, kBankSize});
  return w;
}

void PortsModel::reset(ResetKind) {
  reset_registers();
}

std::uint16_t PortsModel::reg(std::uint32_t addr) const {
  const auto v = peek(addr);
  // Only the exact start of a register counts: 0xFCFE3001 throws.
  if (!v) throw std::out_of_range("ports: no port register at " + regtable::hex(addr));
  return static_cast<std::uint16_t>(*v);
}

void PortsModel::written(const RegisterRef& ref, std::uint32_t old) {
  const auto new_value = static_cast<std::uint16_t>(stored(ref));
  // Observers also run when the write left the content unchanged. They must not add observers from
  // inside the call, as that may move the vector being walked.
  for (const Observer& observer : observers_)
    observer(ref.addr, static_cast<std::uint16_t>(old), new_value);
}

void PortsModel::add_observer(Observer observer) {
  observers_.push_back(std::move(observer));
}

}  // namespace vxc5l
