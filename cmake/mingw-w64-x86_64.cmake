# Cross-building for 64-bit Windows with Debian's MinGW-w64 (package mingw-w64).
# Used by scripts/windows-check.sh; the programs it builds run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KTINIT_MINGW_PREFIX x86_64-w64-mingw32)
# The -posix compilers: the default win32 thread model of GCC 12 has no
# std::thread or std::mutex, which the card layer's monitor and GoogleTest use.
set(CMAKE_C_COMPILER ${KTINIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KTINIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KTINIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KTINIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Statically linked, so that the programs need none of MinGW's runtime DLLs
# (libstdc++, libgcc, winpthread) next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
