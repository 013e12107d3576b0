#include "board/vxc5l.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "board/installers.h"
#include "core/board.h"
#include "models/bsc.h"
#include "models/cpg.h"
#include "models/deep_standby.h"
#include "models/gic.h"
#include "models/led.h"
#include "models/ostm.h"
#include "models/ports.h"
#include "models/rtc.h"
#include "models/scif2.h"

namespace vxc5l {

namespace {

template <class T, class... Args>
T& add(Board& board, Args&&... args) {
  return static_cast<T&>(board.add_device(std::make_unique<T>(board, std::forward<Args>(args)...)));
}

// Module standby bits: the clock controller drives the model's clock input
// from then on. Looked up once, at installation.
void connect_clock(Board& board, std::uint32_t reg, unsigned bit, ClockInput& clock) {
  if (auto* cpg = board.find_device<CpgModel>()) cpg->connect_module_clock(reg, bit, clock);
}

}  // namespace

void install_gic(Board& board) {
  auto& gic = add<GicModel>(board);
  board.set_interrupt_controller(&gic);
}

void install_cpg(Board& board) {
  add<CpgModel>(board);
}
void install_ports(Board& board) {
  add<PortsModel>(board);
}
void install_bsc(Board& board) {
  add<BscModel>(board);
}

void install_scif2(Board& board) {
  // 0xFCFE0424 bit 5.
  auto& scif = add<Scif2Model>(board);
  connect_clock(board, Scif2Model::kStandbyRegister, Scif2Model::kStandbyBit, scif.module_clock());
}

void install_rtc(Board& board) {
  // 0xFCFE042C bit 0.
  auto& rtc = add<RtcModel>(board);
  connect_clock(board, RtcModel::kStandbyRegister, RtcModel::kStandbyBit, rtc.module_clock());
}

void install_ostm(Board& board) {
  // 0xFCFE0428 bits 1 and 0: channels 0 and 1.
  auto& ostm = add<OstmModel>(board);
  for (unsigned c = 0; c < OstmModel::kChannels; ++c)
    connect_clock(board, OstmModel::kStandbyRegister, OstmModel::kStandbyBit[c],
                  ostm.module_clock(c));
}

void install_led(Board& board) {
  auto* ports = board.find_device<PortsModel>();
  if (ports == nullptr) throw std::logic_error("led: install the port model first");
  add<LedModel>(board, *ports);
}

void install_deep_standby(Board& board) {
  // Entered by WFI once the clock controller selects it, ended by the RTC
  // alarm; without an RTC nothing ends it.
  auto& standby = add<DeepStandbyModel>(board);
  auto* rtc = board.find_device<RtcModel>();
  standby.connect(board.find_device<CpgModel>(), rtc);
  board.set_wfi_hook([&standby] { return standby.on_wfi(); });
  if (rtc) rtc->add_alarm_listener([&standby] { standby.on_rtc_alarm(); });
}

void install_vxc5l_devices(Board& board) {
  // The interrupt controller first: the others drive its lines; the clock
  // controller before the blocks it supplies.
  install_gic(board);
  install_cpg(board);
  install_ports(board);
  install_bsc(board);
  install_scif2(board);
  install_rtc(board);
  install_ostm(board);
  install_led(board);
  install_deep_standby(board);
}

}  // namespace vxc5l
