# Debian's bare-metal Arm toolchain (gcc-arm-none-eabi): programs for the
# target, no operating system, nothing run on the host.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
# Without start-up files CMake's test program cannot link: a library will do.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The target's own files (newlib's, where libnewlib-arm-none-eabi is
# installed) and nothing of the host's: headers, libraries and packages come
# from the sysroot only, as in vendors' toolchain files. Host programs such
# as mkload are found on the host, and a host package is asked for with
# find_package(... NO_CMAKE_FIND_ROOT_PATH).
set(CMAKE_SYSROOT /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
