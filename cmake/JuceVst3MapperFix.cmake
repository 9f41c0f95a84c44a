# JUCE 7.0.5's VST3 wrapper copies each input bus's channel map by value in
# every process() call (ClientBufferMapperData::setUpInputChannels): a heap
# allocation and a free on the audio thread per block. The wrapper reads the
# map only, so a reference does the same without the copy. The corrected
# header is put in front of JUCE's for the VST3 wrapper alone; a JUCE whose
# header no longer has the copy is used as it is.
if(NOT TARGET MurkCoil_VST3)
    return()
endif()

set(_vst3_common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(_copy_line "const auto mapping = map[busIndex];")
set(_fixed_dir "${CMAKE_BINARY_DIR}/juce-fixes")

file(READ "${_vst3_common}" _text)
string(FIND "${_text}" "${_copy_line}" _at)
if(_at GREATER -1)
    string(REPLACE "${_copy_line}" "const auto& mapping = map[busIndex];" _text "${_text}")
    # Written through a copy that is replaced only when it changes: no rebuild
    # of the wrapper at every configure.
    file(WRITE "${_fixed_dir}/juce_VST3Common.h.new" "${_text}")
    configure_file("${_fixed_dir}/juce_VST3Common.h.new"
                   "${_fixed_dir}/juce_audio_processors/format_types/juce_VST3Common.h" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vst3_common}")
    target_include_directories(MurkCoil_VST3 BEFORE PRIVATE "${_fixed_dir}")
else()
    message(STATUS "MurkCoil: JUCE's VST3 channel-map copy not found; its header is used unchanged")
endif()
