# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit ARM on Debian 12 with its multiarch packages: the arm64 libraries (Qt, hidapi, libudev)
# installed beside the amd64 ones, the aarch64-linux-gnu compilers, and the amd64 Qt tools (moc, lrelease) run on
# the build machine. Programs built here run through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so CTest can run
# the tests. scripts/cross-arm64.sh installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# find_package and find_library look in /usr/lib/aarch64-linux-gnu, where multiarch puts the arm64 libraries.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config must see the arm64 .pc files only, or it would hand out the amd64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Qt's code generators come from the build machine.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(Qt6LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt6LinguistTools CACHE PATH "The build machine's Qt Linguist")

find_program(QZ_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(QZ_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QZ_QEMU_AARCH64})
endif()

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64 CACHE STRING "Architecture of the Debian package")
