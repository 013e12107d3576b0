// How the tested image was built, read back from the image itself: every unit
// of the firmware's own sources is optimised as a release is, with debug
// information, and nothing names the folders it was built in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/process.h"

#ifndef VXC5L_OBJDUMP
#define VXC5L_OBJDUMP "arm-none-eabi-objdump"
#endif

namespace {

// DW_AT_producer of each compile unit, by DW_AT_name.
std::map<std::string, std::string> producers(const std::string& elf) {
  const auto r = vxc5l::test::run_process({VXC5L_OBJDUMP, "--dwarf=info", elf});
  std::map<std::string, std::string> units;
  static const std::regex attr(R"(^\s*<[0-9a-f]+>\s+(DW_AT_producer|DW_AT_name)\s*:\s*(.*)$)");
  static const std::regex indirect(R"(^\(indirect (line )?string, offset: 0x[0-9a-f]+\): )");
  std::istringstream lines(r.out);
  std::string line, producer;
  bool in_unit = false;
  while (std::getline(lines, line)) {
    if (line.find("DW_TAG_compile_unit") != std::string::npos) {
      in_unit = true;
      producer.clear();
      continue;
    }
    std::smatch m;
    if (!in_unit || !std::regex_match(line, m, attr)) continue;
    const std::string value = std::regex_replace(m[2].str(), indirect, "");
    if (m[1] == "DW_AT_producer") {
      producer = value;
    } else {
      units[value] = producer;
      in_unit = false;  // the unit's own name comes before its children's
    }
  }
  return units;
}

// The last -O option is the one that counts.
std::string optimisation(const std::string& producer) {
  static const std::regex opt(R"((?:^| )(-O[0-9a-z]*))");
  std::string last;
  for (std::sregex_iterator it(producer.begin(), producer.end(), opt), end; it != end; ++it)
    last = (*it)[1];
  return last;
}

TEST(ReleaseImage, FirmwareUnitsAreOptimisedWithDebugInformation) {
  if (std::string(VXC5L_FIRMWARE_BUILD_TYPE) != "Release")
    GTEST_SKIP() << "the firmware is configured as " << VXC5L_FIRMWARE_BUILD_TYPE
                 << "; the suite tests the Release image";
  const auto units = producers(VXC5L_FIRMWARE_ELF);
  int compiled = 0;
  for (const auto& [name, producer] : units) {
    if (name.rfind("firmware/", 0) != 0 || producer.rfind("GNU C", 0) != 0) continue;
    ++compiled;
    SCOPED_TRACE(name + ": " + producer);
    EXPECT_EQ(optimisation(producer), "-O2");
    EXPECT_NE(producer.find(" -g "), std::string::npos);
    EXPECT_EQ(producer.find("-fno-inline"), std::string::npos);
  }
  // Units the suite relies on most; sources are named relative to the repository.
  for (const char* unit : {"firmware/src/retarget.cpp",
                           "firmware/common/src/samples/command/command_main.cpp",
                           "firmware/common/src/common_settings/resetprg.cpp"}) {
    EXPECT_EQ(units.count(unit), 1u) << unit;
  }
  EXPECT_EQ(units.count("firmware/src/asm/reset_handler.S"), 1u);
  EXPECT_GT(compiled, 20);
}

TEST(ReleaseImage, OptimisationIsTheLastOption) {
  EXPECT_EQ(optimisation("GNU C++20 12.2.1 -mcpu=cortex-a9 -g -Og -O2 -std=c++20"), "-O2");
  EXPECT_EQ(optimisation("GNU C++20 12.2.1 -g -O2 -Og -fno-inline"), "-Og");
  EXPECT_EQ(optimisation("GNU C11 12.2.1 -g"), "");
}

TEST(ReleaseImage, NamesNeitherTheSourceNorTheBuildFolder) {
  std::ifstream in(VXC5L_FIRMWARE_ELF, std::ios::binary);
  ASSERT_TRUE(in) << VXC5L_FIRMWARE_ELF;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string folder : {VXC5L_SOURCE_DIR, VXC5L_FIRMWARE_DIR}) {
    EXPECT_EQ(bytes.find(folder), std::string::npos) << folder;
  }
}

}  // namespace
