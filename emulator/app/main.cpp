/*
 * Installs the signal handlers, then hands the arguments to run_emulator().
 */
#include <string>
#include <vector>

#include "app/emulator_app.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  vxc5l::app::install_signal_handlers();
  return vxc5l::app::run_emulator(std::vector<std::string>(argv + 1, argv + argc));
}
