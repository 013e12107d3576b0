# Writes OUT: a copy of the board's exception entry IN in which either of two
# faults can be switched on at run time (planted_test.cpp):
#   the return address of an undefined instruction in Thumb state, and
#   the IT bits of the SPSR.
# When the entry no longer contains the expected code, the copy stays
# faithful and says so; the planted tests then fail with that message.
file(READ ${IN} text)
set(missing "")

set(link_code "case CpuException::kUndefined: return pc + (thumb ? 2 : 4);")
string(FIND "${text}" "${link_code}" at)
if(at EQUAL -1)
  string(APPEND missing "the Thumb undefined-instruction link '${link_code}'; ")
else()
  string(REPLACE "${link_code}"
    "case CpuException::kUndefined: return pc + (thumb ? 2 + planted_thumb_undefined_skew() : 4);"
    text "${text}")
endif()

set(spsr_code "cpu.set_reg(UC_ARM_REG_SPSR, old);")
string(FIND "${text}" "${spsr_code}" at)
if(at EQUAL -1)
  string(APPEND missing "the SPSR write '${spsr_code}'; ")
else()
  string(REPLACE "${spsr_code}" "cpu.set_reg(UC_ARM_REG_SPSR, planted_spsr(old));" text "${text}")
endif()

if(missing STREQUAL "")
  set(marker "nullptr")
else()
  string(REPLACE "\"" "\\\"" missing "${missing}")
  set(marker "\"${missing}\"")
endif()
file(WRITE ${OUT}.tmp
"// Generated from ${IN} by plant_faults.cmake: do not edit.
#include <cstdint>
namespace vxc5l {
std::uint32_t planted_thumb_undefined_skew();
std::uint32_t planted_spsr(std::uint32_t spsr);
extern const char* const kPlantMissing;
const char* const kPlantMissing = ${marker};
}  // namespace vxc5l
#line 1 \"${IN}\"
${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
