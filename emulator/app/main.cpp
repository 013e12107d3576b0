#include <string>
#include <vector>

#include "app/emulator_app.h"

int main(int argc, char** argv) {
  return vxc5l::app::run_emulator(std::vector<std::string>(argv + 1, argv + argc));
}
