# Project-wide settings shared by every target.

# The maker's web address, used by the LV2 URI and the editor's maker link.
set(MURKCOIL_MAKER_HOST "qvf-audio.com")
set(MURKCOIL_MAKER_URL "https://${MURKCOIL_MAKER_HOST}")
set(MURKCOIL_LV2_URI "${MURKCOIL_MAKER_URL}/plugins/murkcoil")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Warnings for our own code only (JUCE's module sources get their own flags).
add_library(murkcoil_warnings INTERFACE)
target_compile_options(murkcoil_warnings INTERFACE -Wall -Wextra)

# The reverb's arithmetic must be exactly what is written: no contraction into
# fused multiply-adds, no fast-math reassociation, no host-specific ISA.
add_library(murkcoil_exact_math INTERFACE)
target_compile_options(murkcoil_exact_math INTERFACE -ffp-contract=off -fno-fast-math)
# Everything else too (the processor's ramps, the renderer's conversions and
# dither, the framework's code): GCC contracts a * b + c into one rounding by
# default where the CPU has fused multiply-add, as every aarch64 CPU has, and
# the same build must sound the same on every CPU.
add_compile_options(-ffp-contract=off)

set(MURKCOIL_SANITIZE "" CACHE STRING "Sanitizer build: '', 'address' or 'thread'")
if(MURKCOIL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(MURKCOIL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
