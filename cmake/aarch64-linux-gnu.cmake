# The Linux program for aarch64, built with Debian's cross compiler
# (g++-aarch64-linux-gnu) and run under qemu-user by scripts/cross.sh.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WEXLOR_CROSS_PREFIX aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
