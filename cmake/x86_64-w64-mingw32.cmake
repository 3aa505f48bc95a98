# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which std::thread and Qt need).
# Qt and hidapi for Windows come from scripts/build-qt-mingw.sh, in QZ_WINDOWS_PREFIX; Qt's code generators and
# Linguist come from the build machine. Programs built here run through wine (CMAKE_CROSSCOMPILING_EMULATOR), so
# CTest can run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QZ_WINDOWS_PREFIX)
    if(DEFINED ENV{QZ_WINDOWS_PREFIX})
        set(QZ_WINDOWS_PREFIX "$ENV{QZ_WINDOWS_PREFIX}")
    else()
        set(QZ_WINDOWS_PREFIX "$ENV{HOME}/.cache/qzremote/qt6-mingw-6.4.2")
    endif()
endif()
set(QZ_WINDOWS_PREFIX "${QZ_WINDOWS_PREFIX}" CACHE PATH "Qt and hidapi built for Windows (scripts/build-qt-mingw.sh)")
# try_compile projects see only what is passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QZ_WINDOWS_PREFIX)

# Libraries and packages only from the MinGW sysroot and the Windows prefix; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${QZ_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${QZ_WINDOWS_PREFIX}")
# pkg-config must see the Windows .pc files only (hidapi, libsodium).
set(ENV{PKG_CONFIG_LIBDIR} "${QZ_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(Qt6LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt6LinguistTools CACHE PATH "The build machine's Qt Linguist")

# The MinGW runtime DLLs (libstdc++, libgcc, winpthread) that programs built here load.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE _qz_libstdcxx
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_qz_libstdcxx AND IS_ABSOLUTE "${_qz_libstdcxx}")
    get_filename_component(QZ_MINGW_RUNTIME_DIR "${_qz_libstdcxx}" DIRECTORY)
endif()
set(QZ_MINGW_RUNTIME_DIRS ${QZ_MINGW_RUNTIME_DIR} /usr/x86_64-w64-mingw32/lib CACHE STRING
    "Folders of the MinGW runtime DLLs")

find_program(QZ_WINE NAMES wine wine64)
if(QZ_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QZ_WINE})
endif()
