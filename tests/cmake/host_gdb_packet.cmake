# The GDB server's framing and packet dispatch built for the host, over a
# target that is plain memory and registers.
include(${CMAKE_CURRENT_LIST_DIR}/helpers/host_module.cmake)
vxc5l_host_module(gdb_packet WHAT "GDB packet handling"
  SOURCES
    ${CMAKE_SOURCE_DIR}/emulator/gdb/packet.cpp
    ${CMAKE_SOURCE_DIR}/emulator/gdb/server.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/gdb_packet_harness.cpp
  INCLUDES
    ${CMAKE_SOURCE_DIR}/emulator
    ${CMAKE_CURRENT_SOURCE_DIR}/host
  DEPENDS
    ${CMAKE_SOURCE_DIR}/emulator/gdb/packet.h
    ${CMAKE_SOURCE_DIR}/emulator/gdb/server.h
    ${CMAKE_SOURCE_DIR}/emulator/gdb/target.h
    ${CMAKE_CURRENT_SOURCE_DIR}/host/gdb_packet_harness.h
  SANITIZE_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/host/gdb_packet_sanitize.cpp
  FUZZ_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/host/gdb_packet_fuzz.cpp
  FUZZ_ARGS -runs=10000 -seed=1 -max_len=600 -print_funcs=0)
