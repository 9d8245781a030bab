# Shared by the toolchain files for Debian's cross compilers (g++-<triple>).
# Each sets mkload_cross_triple, mkload_cross_processor and mkload_cross_qemu
# (the qemu-user program for that processor) and includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${mkload_cross_processor})

set(CMAKE_C_COMPILER ${mkload_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${mkload_cross_triple}-g++)

# Libraries and headers come from the target's tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mkload_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, test discovery and the tests themselves start the target's programs
# through qemu-user, with the target's shared libraries, so that nothing
# depends on binfmt_misc being registered on the host.
find_program(MKLOAD_QEMU_${mkload_cross_processor} ${mkload_cross_qemu})
if(MKLOAD_QEMU_${mkload_cross_processor})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${MKLOAD_QEMU_${mkload_cross_processor}} -L /usr/${mkload_cross_triple})
endif()

# qemu-user looks each file the guest opens up under the -L prefix first and
# then on the host, /etc/ld.so.cache too: the guest's loader then takes any
# library of the target's kind that the host lists, such as the host's own
# 32-bit x86 C library in /lib32 (libc6-i386), which does not match the cross
# toolchain's loader (an i686 test hangs at its first thread). A run path in
# the build tree's programs comes before that cache; installing drops it.
set(CMAKE_BUILD_RPATH /usr/${mkload_cross_triple}/lib)
