# JUCE's headers are read as system headers by everything that includes
# them: GCC 12 warns about code inside JUCE (juce::ListenerList's
# -Wdangling-pointer) that is not ours to fix. Our own files keep -Wall -Wextra.
foreach(module IN ITEMS
        juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
        juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
        juce_audio_utils juce_audio_plugin_client juce_dsp
        juce_vst3_headers juce_lilv_headers juce_ara_headers)
    if(TARGET ${module})
        get_target_property(dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)
        # Our own VST2 interface headers stay under our warnings.
        if(dirs)
            list(FILTER dirs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}")
        endif()
        if(dirs)
            set_property(TARGET ${module} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
        endif()
    endif()
endforeach()

# JUCE's module sources include those headers by relative path, so they are
# not system headers there: the same false positive is switched off for
# JUCE's own translation units, and only there.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Wdangling-pointer MURKCOIL_HAS_WDANGLING_POINTER)
if(MURKCOIL_HAS_WDANGLING_POINTER AND TARGET juce_core)
    get_target_property(juce_modules_dir juce_core INTERFACE_INCLUDE_DIRECTORIES)
    file(GLOB juce_module_sources ${juce_modules_dir}/*/juce_*.cpp)
    set_source_files_properties(${juce_module_sources} PROPERTIES COMPILE_OPTIONS -Wno-dangling-pointer)
endif()
