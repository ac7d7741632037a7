# The 32-bit Windows program, built with Debian's mingw-w64 cross compiler.
# Everything is linked in statically, so the program needs no DLL beyond
# those of the system.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WEXLOR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_CXX_COMPILER ${WEXLOR_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${WEXLOR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${WEXLOR_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${WEXLOR_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${WEXLOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--subsystem,console")
