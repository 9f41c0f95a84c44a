# Cross build for 64-bit Arm (Debian's arm64) on an x86-64 Debian machine:
#   cmake -S . -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# Needs the cross compiler (crossbuild-essential-arm64), the arm64 -dev
# packages beside the native ones (multiarch), and qemu-user-static, which
# runs the programs the build makes and uses (the TTL writer, the tests).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MURKCOIL_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MURKCOIL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MURKCOIL_TRIPLET}-g++)
set(CMAKE_STRIP ${MURKCOIL_TRIPLET}-strip CACHE FILEPATH "")
# Debian's package architecture, for the package's name and control file.
set(MURKCOIL_DEB_ARCH arm64)

# Multiarch: the arm64 libraries and their pkg-config files live beside the
# native ones, under /usr/lib/aarch64-linux-gnu; headers are shared.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${MURKCOIL_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_LIBRARY_ARCHITECTURE ${MURKCOIL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The framework's CMake support is architecture-independent but installed
# under the native triplet; its module sources are shared. Its helper
# (juceaide) runs on the build machine, as it should.
file(GLOB MURKCOIL_JUCE_CONFIG_DIRS /usr/lib/*-linux-gnu/cmake/JUCE-*)
if(MURKCOIL_JUCE_CONFIG_DIRS)
    list(GET MURKCOIL_JUCE_CONFIG_DIRS 0 JUCE_DIR)
    set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "")
endif()

# The arm64 programs the build makes run under emulation; the arm64 loader
# and libraries are found through the multiarch folders.
find_program(MURKCOIL_QEMU qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MURKCOIL_QEMU})
