# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, the posix-thread flavour (Qt's
# and std::thread's threads need it). scripts/windows.sh passes the Qt and libusb it built as
# VANTREL_WINDOWS_DEPS and CMAKE_PREFIX_PATH, and libusb's pkg-config file by PKG_CONFIG_LIBDIR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
# The system's MinGW files, and the folders Qt and libusb were built into.
set(VANTREL_WINDOWS_DEPS "" CACHE STRING "Install prefixes of the Windows builds of Qt and libusb")
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${VANTREL_WINDOWS_DEPS})
# Programs (moc, rcc, uic, pkg-config) are the build machine's; libraries and headers the
# target's only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Wine runs what the build makes, for the tests (ctest) and try_run.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
