# Cross-builds for IBM Z, big-endian (Debian s390x), with Debian's
# g++-s390x-linux-gnu; the tests run under qemu-s390x (qemu-user), so no
# binfmt_misc registration is needed:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
#         -DMKLOAD_BUILD_TESTS=ON
#   cmake --build build-s390x -j 2 && ctest --test-dir build-s390x
set(mkload_cross_triple s390x-linux-gnu)
set(mkload_cross_processor s390x)
set(mkload_cross_qemu qemu-s390x)
# The Debian package is labelled for the target, not for the host that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
