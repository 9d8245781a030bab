# Cross-builds for 64-bit ARM (Debian arm64) with Debian's
# g++-aarch64-linux-gnu; the tests run under qemu-aarch64 (qemu-user), so no
# binfmt_misc registration is needed:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DMKLOAD_BUILD_TESTS=ON
#   cmake --build build-aarch64 -j 2 && ctest --test-dir build-aarch64
set(mkload_cross_triple aarch64-linux-gnu)
set(mkload_cross_processor aarch64)
set(mkload_cross_qemu qemu-aarch64)
# The Debian package is labelled for the target, not for the host that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
