# Cross-builds for 32-bit x86 (Debian i386) with Debian's
# g++-i686-linux-gnu; the tests run under qemu-i386 (qemu-user), so no
# binfmt_misc registration is needed:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
#         -DMKLOAD_BUILD_TESTS=ON
#   cmake --build build-i686 -j 2 && ctest --test-dir build-i686
set(mkload_cross_triple i686-linux-gnu)
set(mkload_cross_processor i686)
set(mkload_cross_qemu qemu-i386)
# The Debian package is labelled for the target, not for the host that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
