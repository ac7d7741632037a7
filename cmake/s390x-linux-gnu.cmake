# The Linux program for s390x, built with Debian's cross compiler
# (g++-s390x-linux-gnu) and run under qemu-user by scripts/cross.sh.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(WEXLOR_CROSS_PREFIX s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
