# The install layout, one component per format. The folders default to the
# system layout under the install prefix (what the Debian package ships);
# `make install` sets them to the per-user folders (absolute paths).
#   cmake --install <build> --component <name> [--prefix /usr]

set(MURKCOIL_INSTALL_VST2_DIR "lib/lxvst" CACHE STRING "VST2 plug-in folder")
set(MURKCOIL_INSTALL_VST3_DIR "lib/vst3" CACHE STRING "VST3 bundle folder")
set(MURKCOIL_INSTALL_LV2_DIR "lib/lv2" CACHE STRING "LV2 bundle folder")
set(MURKCOIL_INSTALL_PRESETS_DIR "share/vst3/presets/QVF/MurkCoil" CACHE STRING "VST3 factory presets folder")
set(MURKCOIL_INSTALL_BIN_DIR "bin" CACHE STRING "Standalone app and renderer folder")
set(MURKCOIL_INSTALL_APPS_DIR "share/applications" CACHE STRING "Desktop entry folder")
set(MURKCOIL_INSTALL_ICONS_DIR "share/icons/hicolor" CACHE STRING "Icon theme folder")
set(MURKCOIL_INSTALL_MAN_DIR "share/man/man1" CACHE STRING "Manual pages folder")
set(MURKCOIL_INSTALL_DOC_DIR "share/doc/murkcoil" CACHE STRING "Copyright and changelog folder")

# What `make install` puts in the user's home; `doc` only goes into the package.
set(MURKCOIL_USER_COMPONENTS vst2 vst3 lv2 presets standalone renderer desktop)

set(artefacts "${CMAKE_BINARY_DIR}/MurkCoil_artefacts/$<CONFIG>")

# A bundle or preset folder left by an earlier install is replaced whole, so
# that no stale file of an older build stays inside.
function(murkcoil_install_replace dir name component)
    install(CODE "
        set(dir \"${dir}\")
        if(NOT IS_ABSOLUTE \"\${dir}\")
            set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
        endif()
        file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${dir}/${name}\")"
        COMPONENT ${component})
endfunction()

if(TARGET MurkCoil_VST)
    install(FILES "$<TARGET_FILE:MurkCoil_VST>" RENAME MurkCoil.so
        DESTINATION "${MURKCOIL_INSTALL_VST2_DIR}" COMPONENT vst2
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

if(TARGET MurkCoil_VST3)
    murkcoil_install_replace("${MURKCOIL_INSTALL_VST3_DIR}" MurkCoil.vst3 vst3)
    install(DIRECTORY "${artefacts}/VST3/MurkCoil.vst3"
        DESTINATION "${MURKCOIL_INSTALL_VST3_DIR}" COMPONENT vst3 USE_SOURCE_PERMISSIONS)
endif()

if(TARGET MurkCoil_LV2)
    murkcoil_install_replace("${MURKCOIL_INSTALL_LV2_DIR}" MurkCoil.lv2 lv2)
    install(DIRECTORY "${artefacts}/LV2/MurkCoil.lv2"
        DESTINATION "${MURKCOIL_INSTALL_LV2_DIR}" COMPONENT lv2 USE_SOURCE_PERMISSIONS)
endif()

if(TARGET murkcoil_vst3_presets)
    murkcoil_install_replace("${MURKCOIL_INSTALL_PRESETS_DIR}" "" presets)
    install(DIRECTORY "${MURKCOIL_VST3_PRESETS_DIR}/"
        DESTINATION "${MURKCOIL_INSTALL_PRESETS_DIR}" COMPONENT presets
        FILES_MATCHING PATTERN "*.vstpreset")
endif()

if(TARGET MurkCoil_Standalone)
    install(PROGRAMS "$<TARGET_FILE:MurkCoil_Standalone>"
        DESTINATION "${MURKCOIL_INSTALL_BIN_DIR}" COMPONENT standalone)

    # A per-user app folder (~/.local/bin) is not on every desktop session's
    # PATH: the entry then names the binary by its absolute path.
    set(entry "${CMAKE_BINARY_DIR}/desktop/MurkCoil.desktop")
    file(READ "${PROJECT_SOURCE_DIR}/resources/desktop/MurkCoil.desktop" text)
    if(IS_ABSOLUTE "${MURKCOIL_INSTALL_BIN_DIR}")
        set(bin "${MURKCOIL_INSTALL_BIN_DIR}/MurkCoil")
        string(REGEX REPLACE "\nExec=MurkCoil\n" "\nExec=\"${bin}\"\n" text "${text}")
        string(REGEX REPLACE "\nTryExec=MurkCoil\n" "\nTryExec=${bin}\n" text "${text}")
    endif()
    file(CONFIGURE OUTPUT "${entry}" CONTENT "${text}" @ONLY)
    install(FILES "${entry}" DESTINATION "${MURKCOIL_INSTALL_APPS_DIR}" COMPONENT desktop)
    file(GLOB icons "${PROJECT_SOURCE_DIR}/resources/icons/murkcoil-*.png")
    foreach(icon ${icons})
        string(REGEX REPLACE ".*/murkcoil-([0-9]+)\\.png$" "\\1" size "${icon}")
        install(FILES "${icon}" RENAME murkcoil.png
            DESTINATION "${MURKCOIL_INSTALL_ICONS_DIR}/${size}x${size}/apps" COMPONENT desktop)
    endforeach()
endif()

if(TARGET murkcoil-render)
    install(PROGRAMS "$<TARGET_FILE:murkcoil-render>"
        DESTINATION "${MURKCOIL_INSTALL_BIN_DIR}" COMPONENT renderer)
endif()

# The package's manual pages carry the project's version; its changelog's
# newest entry must name the same version.
file(STRINGS "${PROJECT_SOURCE_DIR}/tools/deb/changelog" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^murkcoil \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "tools/deb/changelog: the newest entry is not version ${PROJECT_VERSION}: '${newest}'")
endif()
foreach(page MurkCoil.1 murkcoil-render.1)
    configure_file("${PROJECT_SOURCE_DIR}/tools/deb/${page}.in" "${CMAKE_BINARY_DIR}/man/${page}" @ONLY)
    install(FILES "${CMAKE_BINARY_DIR}/man/${page}" DESTINATION "${MURKCOIL_INSTALL_MAN_DIR}" COMPONENT doc)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/tools/deb/copyright" "${PROJECT_SOURCE_DIR}/tools/deb/changelog"
    DESTINATION "${MURKCOIL_INSTALL_DOC_DIR}" COMPONENT doc)

# For scripts outside CMake: the version, and the components of a per-user install.
# The package's architecture, the strip tool for its binaries and the VST3
# bundle's binary folder follow the build's target (a cross build's toolchain
# file names them).
list(JOIN MURKCOIL_USER_COMPONENTS " " MURKCOIL_USER_COMPONENTS)
if(NOT MURKCOIL_DEB_ARCH)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        set(MURKCOIL_DEB_ARCH arm64)
    else()
        set(MURKCOIL_DEB_ARCH amd64)
    endif()
endif()
if(NOT CMAKE_STRIP)
    set(CMAKE_STRIP strip)
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/murkcoil-install.env" CONTENT
"MURKCOIL_VERSION=${PROJECT_VERSION}
MURKCOIL_USER_COMPONENTS=\"${MURKCOIL_USER_COMPONENTS}\"
MURKCOIL_DEB_ARCH=${MURKCOIL_DEB_ARCH}
MURKCOIL_STRIP=\"${CMAKE_STRIP}\"
MURKCOIL_VST3_ARCH_DIR=${JUCE_TARGET_ARCHITECTURE}-linux
")
