# Factory presets: resources/presets.csv is the only definition. Configure
# turns it into a C++ table (for the renderer, the preset writer and the
# tests); the preset writer turns the table into the processor's own state
# blocks, written as LV2 presets into the built bundle and as .vstpreset files.

set(MURKCOIL_PRESETS_CSV ${PROJECT_SOURCE_DIR}/resources/presets.csv)
set(MURKCOIL_PRESETS_GEN ${CMAKE_BINARY_DIR}/presets)
set(MURKCOIL_VST3_PRESETS_DIR ${MURKCOIL_PRESETS_GEN}/vst3)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MURKCOIL_PRESETS_CSV})

file(STRINGS ${MURKCOIL_PRESETS_CSV} preset_lines ENCODING UTF-8)
set(preset_ids "")
set(preset_rows "")
set(preset_names "")
foreach(line IN LISTS preset_lines)
    if(line MATCHES "^[ \t]*(#|$)")
        continue()
    endif()
    string(REPLACE "," ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 7)
        message(FATAL_ERROR "presets.csv: expected a name and six values: '${line}'")
    endif()
    list(POP_FRONT fields name)
    string(STRIP "${name}" name)
    if(NOT preset_ids)
        set(preset_ids "${fields}")
        continue()
    endif()
    if(name STREQUAL "" OR name MATCHES "[\"\\\\/]")
        message(FATAL_ERROR "presets.csv: a name must be non-empty and hold no quote, backslash or slash: '${line}'")
    endif()
    string(TOLOWER "${name}" slug)
    string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
    string(REGEX REPLACE "^-|-$" "" slug "${slug}")
    set(values "")
    foreach(v IN LISTS fields)
        string(STRIP "${v}" v)
        if(NOT v MATCHES "^-?[0-9]+$")
            message(FATAL_ERROR "presets.csv: '${v}' is not a whole number in '${line}'")
        endif()
        list(APPEND values "${v}.0f")
    endforeach()
    list(JOIN values ", " values)
    string(APPEND preset_rows "    { \"${name}\", \"${slug}\", { ${values} } },\n")
    list(APPEND preset_names "${name}")
endforeach()
list(TRANSFORM preset_ids STRIP)
list(TRANSFORM preset_ids PREPEND "\"")
list(TRANSFORM preset_ids APPEND "\"")
list(JOIN preset_ids ", " preset_ids)

# Written only when the content changes, so an edit of a comment in the CSV
# rebuilds nothing.
file(WRITE ${MURKCOIL_PRESETS_GEN}/MurkCoilPresets.h.new
"#pragma once
// Generated from resources/presets.csv by cmake/Presets.cmake; edit the CSV.

namespace murkcoil::presets
{
struct FactoryPreset
{
    const char* name;
    const char* slug; // lower-case name for URIs
    float values[6];  // real units, in the order of parameterIds
};

inline constexpr const char* parameterIds[6] = { ${preset_ids} };

inline constexpr FactoryPreset factory[] = {
${preset_rows}};
} // namespace murkcoil::presets
")
configure_file(${MURKCOIL_PRESETS_GEN}/MurkCoilPresets.h.new ${MURKCOIL_PRESETS_GEN}/MurkCoilPresets.h COPYONLY)

add_library(murkcoil_presets_table INTERFACE)
target_include_directories(murkcoil_presets_table INTERFACE ${MURKCOIL_PRESETS_GEN})

# Runs the real processor: its getStateInformation is what every preset holds.
add_executable(murkcoil_preset_writer ${PROJECT_SOURCE_DIR}/tools/presets/PresetWriter.cpp)
murkcoil_use_plugin_code(murkcoil_preset_writer)
target_compile_definitions(murkcoil_preset_writer PRIVATE MURKCOIL_LV2_URI="${MURKCOIL_LV2_URI}")
target_link_libraries(murkcoil_preset_writer PRIVATE murkcoil_presets_table)

if(TARGET MurkCoil_LV2)
    add_custom_command(TARGET MurkCoil_LV2 POST_BUILD
        COMMAND murkcoil_preset_writer lv2 "$<TARGET_FILE_DIR:MurkCoil_LV2>"
        VERBATIM)
    add_dependencies(MurkCoil_LV2 murkcoil_preset_writer)
    # A changed preset table relinks the bundle, which rewrites its presets.
    set_property(TARGET MurkCoil_LV2 APPEND PROPERTY LINK_DEPENDS ${MURKCOIL_PRESETS_CSV})
endif()

add_custom_command(
    OUTPUT ${MURKCOIL_PRESETS_GEN}/vst3.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${MURKCOIL_VST3_PRESETS_DIR}
    COMMAND murkcoil_preset_writer vst3 ${MURKCOIL_VST3_PRESETS_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${MURKCOIL_PRESETS_GEN}/vst3.stamp
    DEPENDS murkcoil_preset_writer ${MURKCOIL_PRESETS_CSV}
    COMMENT "Writing the factory presets as .vstpreset files"
    VERBATIM)
add_custom_target(murkcoil_vst3_presets ALL DEPENDS ${MURKCOIL_PRESETS_GEN}/vst3.stamp)
