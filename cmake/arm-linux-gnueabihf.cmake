# Cross-builds for 32-bit ARM, hard float (Debian armhf), with Debian's
# g++-arm-linux-gnueabihf; the tests run under qemu-arm (qemu-user), so no
# binfmt_misc registration is needed:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
#         -DMKLOAD_BUILD_TESTS=ON
#   cmake --build build-armhf -j 2 && ctest --test-dir build-armhf
set(mkload_cross_triple arm-linux-gnueabihf)
set(mkload_cross_processor arm)
set(mkload_cross_qemu qemu-arm)
# The Debian package is labelled for the target, not for the host that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# Everything is built by this one compiler, so GCC's note that the passing of
# some arguments changed in GCC 7.1 concerns no code here.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
