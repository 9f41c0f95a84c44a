# The plug-in: one JUCE plug-in target, its shared code built once and wrapped
# for every format.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Our own VST2 interface headers (pluginterfaces/vst2.x/aeffect.h, aeffectx.h).
juce_set_vst2_sdk_path("${PROJECT_SOURCE_DIR}/vst2")

include(${PROJECT_SOURCE_DIR}/resources/resources.cmake)

# LV2 is our own binding (below), not the framework's.
set(MURKCOIL_JUCE_FORMATS ${MURKCOIL_FORMATS})
list(REMOVE_ITEM MURKCOIL_JUCE_FORMATS LV2)

juce_add_plugin(MurkCoil
    PRODUCT_NAME "MurkCoil"
    COMPANY_NAME "QVF"
    COMPANY_WEBSITE "${MURKCOIL_MAKER_URL}"
    COMPANY_EMAIL "mailto:info@${MURKCOIL_MAKER_HOST}"
    BUNDLE_ID "com.qvf-audio.murkcoil"
    PLUGIN_MANUFACTURER_CODE Qvfx
    PLUGIN_CODE Mkc1
    VERSION ${PROJECT_VERSION}
    FORMATS ${MURKCOIL_JUCE_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    # The editor needs no keyboard. JUCE 7.0.5's VST2 client answers effKeysRequired
    # inverted (1 when focus is wanted), while hosts read 1 as "no keys needed";
    # TRUE makes hosts see 1. The setting has no other use on Linux.
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST2_CATEGORY kPlugCategEffect
    VST3_CATEGORIES Fx Reverb
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(MurkCoil PRIVATE
    plugin/PluginProcessor.cpp
    plugin/ParameterManager.cpp
    plugin/PluginEditor.cpp
    ${MURKCOIL_GUI_SOURCES})

target_include_directories(MurkCoil PUBLIC
    "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/plugin"
    "${PROJECT_SOURCE_DIR}/gui")

target_compile_definitions(MurkCoil
    PUBLIC
        # Debian's JUCE ignores LV2URI when writing the plug-in defines.
        JucePlugin_LV2URI="${MURKCOIL_LV2_URI}"
        # (2 in, 2 out) then (1 in, 1 out): VST2 then reports 2/2 channels, refuses
        # other speaker arrangements and labels pins "Input 0", "Input 1", ...;
        # LV2 and the standalone app keep their stereo ports. (Not VST3: below.)
        "JucePlugin_PreferredChannelConfigurations={2,2},{1,1}"
        MURKCOIL_MAKER_HOST="${MURKCOIL_MAKER_HOST}"
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE=0)

target_link_libraries(MurkCoil
    PRIVATE
        murkcoil_resources
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_gui_basics
    PUBLIC
        murkcoil_dsp
        juce::juce_recommended_config_flags
        # Not juce_recommended_lto_flags: LTO relinks serially for minutes after
        # any change and buys nothing measurable for this DSP.
        juce::juce_recommended_warning_flags)

if("LV2" IN_LIST MURKCOIL_FORMATS)
    # The LV2 bundle: our binding and editor entry around the shared code,
    # its TTL generated from the parameter table, its presets from the
    # preset table (cmake/Presets.cmake).
    set(MURKCOIL_LV2_BUNDLE "${CMAKE_BINARY_DIR}/MurkCoil_artefacts/$<CONFIG>/LV2/MurkCoil.lv2")
    add_library(MurkCoil_LV2 MODULE plugin/Lv2Entry.cpp plugin/Lv2UiEntry.cpp)
    target_link_libraries(MurkCoil_LV2 PRIVATE MurkCoil murkcoil_warnings)
    target_include_directories(MurkCoil_LV2 PRIVATE $<TARGET_PROPERTY:MurkCoil,INCLUDE_DIRECTORIES>)
    target_compile_definitions(MurkCoil_LV2 PRIVATE $<TARGET_PROPERTY:MurkCoil,COMPILE_DEFINITIONS>)
    set_target_properties(MurkCoil_LV2 PROPERTIES
        OUTPUT_NAME MurkCoil
        PREFIX lib
        LIBRARY_OUTPUT_DIRECTORY "${MURKCOIL_LV2_BUNDLE}"
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # Only the two entry points leave the library.
    target_link_options(MurkCoil_LV2 PRIVATE -Wl,--no-undefined)

    add_executable(murkcoil_lv2_ttl tools/lv2ttl/Lv2Ttl.cpp)
    target_include_directories(murkcoil_lv2_ttl PRIVATE "${PROJECT_SOURCE_DIR}/plugin")
    target_link_libraries(murkcoil_lv2_ttl PRIVATE murkcoil_presets_table murkcoil_warnings)
    target_compile_definitions(murkcoil_lv2_ttl PRIVATE
        MURKCOIL_LV2_URI="${MURKCOIL_LV2_URI}"
        MURKCOIL_MAKER_URL="${MURKCOIL_MAKER_URL}"
        MURKCOIL_MAKER_MAIL="mailto:info@${MURKCOIL_MAKER_HOST}"
        MURKCOIL_VERSION="${PROJECT_VERSION}"
        MURKCOIL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        MURKCOIL_VERSION_PATCH=${PROJECT_VERSION_PATCH})
    add_custom_command(TARGET MurkCoil_LV2 POST_BUILD
        COMMAND murkcoil_lv2_ttl "${MURKCOIL_LV2_BUNDLE}" "$<TARGET_FILE_NAME:MurkCoil_LV2>"
        VERBATIM)
    add_dependencies(MurkCoil_LV2 murkcoil_lv2_ttl)
endif()

# A tool or test built on the plug-in's shared code (processor, editor, JUCE
# modules): its include folders and definitions, without compiling the JUCE
# modules a second time.
function(murkcoil_use_plugin_code target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:MurkCoil,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:MurkCoil,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE MurkCoil murkcoil_warnings)
endfunction()

# Factory presets, packaging, JUCE's warnings.
include(${PROJECT_SOURCE_DIR}/cmake/JuceWarnings.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Presets.cmake)

include(${PROJECT_SOURCE_DIR}/cmake/JuceVst3MapperFix.cmake)

if(TARGET MurkCoil_VST3)
    # With a channel table the VST3 client admits layouts by channel count (a
    # centre-plus-LFE input passes for stereo) and refuses mono in, stereo out
    # before the processor is asked: its wrapper goes without. JUCE hands the
    # shared code's definitions on to every wrapper, so it is taken back here
    # (appended after the warning options set above).
    set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
        TARGET_DIRECTORY MurkCoil_VST3
        APPEND PROPERTY COMPILE_OPTIONS "-UJucePlugin_PreferredChannelConfigurations")
endif()
