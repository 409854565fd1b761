# Debian's cross compiler for 32-bit ARM (hard float), as on the gateway's
# board, against Debian's own armhf packages installed beside the host's
# (multiarch: headers in /usr/include/arm-linux-gnueabihf, libraries, CMake
# packages and .pc files in /usr/lib/arm-linux-gnueabihf). Programs built
# here run on this machine under qemu-arm, which finds the armhf loader and
# libraries at their multiarch paths.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC notes on ARM that the passing of some standard-library types changed in
# GCC 7.1; everything here and in Debian's armhf libraries is built by GCC 12.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Search only the armhf multiarch paths (and arch-independent ones such as
# nlohmann JSON's), never the host's x86_64 ones.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
