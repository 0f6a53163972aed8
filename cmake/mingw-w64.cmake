# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 toolchain (the
# -posix thread model: the win32 one has no std::mutex). Libraries come from
# the prefix scripts/windows-deps builds, given as ZARN_WINDOWS_PREFIX; the
# code generators (protoc, grpc_cpp_plugin) run on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZARN_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZARN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARN_MINGW_HOST}-windres)
set(CMAKE_AR ${ZARN_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZARN_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to try_compile projects, which see the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARN_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${ZARN_WINDOWS_PREFIX} /usr/${ZARN_MINGW_HOST})
set(CMAKE_PREFIX_PATH ${ZARN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later: the console's virtual-terminal mode needs it.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
# Programs carry the C and C++ runtimes: no MinGW DLL beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run the .exe under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
