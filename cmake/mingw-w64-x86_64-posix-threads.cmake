# The MinGW-w64 toolchain with POSIX threads, for the Windows tests:
# GoogleTest needs std::mutex, which only that thread model has. mkload.exe
# itself is built with the default compilers of mingw-w64-x86_64.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
