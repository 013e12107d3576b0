# The console's line discipline built for the host against a scripted
# character channel.
include(${CMAKE_CURRENT_LIST_DIR}/helpers/host_module.cmake)
vxc5l_host_module(siorw WHAT "line discipline"
  SOURCES
    ${CMAKE_SOURCE_DIR}/firmware/common/src/common_settings/siorw.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fake.cpp
  INCLUDES
    ${CMAKE_SOURCE_DIR}/firmware/common/inc
    ${CMAKE_CURRENT_SOURCE_DIR}/host
  DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fake.h
    ${CMAKE_SOURCE_DIR}/firmware/common/inc/siorw.h
    ${CMAKE_SOURCE_DIR}/firmware/common/inc/siochar.h
  SANITIZE_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_sanitize.cpp
  FUZZ_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fuzz.cpp
  FUZZ_ARGS -runs=20000 -seed=1 -max_len=1024 -print_funcs=0)
