#include "board/vxc5l.h"

#include <memory>
#include <utility>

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

}  // namespace

void install_vxc5l_devices(Board& board) {
  // The interrupt controller first: the others drive its lines.
  auto& gic = add<GicModel>(board);
  board.set_interrupt_controller(&gic);
  auto& cpg = add<CpgModel>(board);
  auto& ports = add<PortsModel>(board);
  add<BscModel>(board);
  auto& scif = add<Scif2Model>(board);
  auto& rtc = add<RtcModel>(board);
  auto& ostm = add<OstmModel>(board);
  add<LedModel>(board, ports);
  auto& standby = add<DeepStandbyModel>(board);

  // Module standby bits: 0xFCFE0424 bit 5 serial channel 2, 0xFCFE0428 bits 1
  // and 0 the timer's channels 0 and 1, 0xFCFE042C bit 0 the RTC.
  cpg.connect_module_clock(Scif2Model::kStandbyRegister, Scif2Model::kStandbyBit,
                           scif.module_clock());
  for (unsigned c = 0; c < OstmModel::kChannels; ++c)
    cpg.connect_module_clock(OstmModel::kStandbyRegister, OstmModel::kStandbyBit[c],
                             ostm.module_clock(c));
  cpg.connect_module_clock(RtcModel::kStandbyRegister, RtcModel::kStandbyBit, rtc.module_clock());

  // Deep standby: entered by WFI once the clock controller selects it, ended
  // by the RTC alarm.
  standby.connect(&cpg, &rtc);
  board.set_wfi_hook([&standby] { return standby.on_wfi(); });
  rtc.add_alarm_listener([&standby] { standby.on_rtc_alarm(); });
}

}  // namespace vxc5l
