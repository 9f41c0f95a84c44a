# Editor sources, and the picture and typefaces compiled in as byte arrays of
# namespace BinaryData (header MurkCoilBinaryData.h).

set(MURKCOIL_GUI_SOURCES
    ${PROJECT_SOURCE_DIR}/gui/QVFRotary.cpp
    ${PROJECT_SOURCE_DIR}/gui/QVFTextEditor.cpp
    ${PROJECT_SOURCE_DIR}/gui/CompanyLogo.cpp
    ${PROJECT_SOURCE_DIR}/gui/Palette.cpp
    ${PROJECT_SOURCE_DIR}/gui/EditorScale.cpp)

set(murkcoil_res_dir ${CMAKE_CURRENT_LIST_DIR})
set(murkcoil_res_gen ${CMAKE_BINARY_DIR}/resources)

# The names are the ones the editor code looks up; the picture is made by
# tools/artwork (target murkcoil_artwork regenerates it).
set(murkcoil_res_files
    temp_binary_data_10=${murkcoil_res_dir}/background.png
    temp_binary_data_13=${murkcoil_res_dir}/fonts/Carlito-Bold.ttf
    temp_binary_data_16=${murkcoil_res_dir}/fonts/Lato-Light.ttf
    temp_binary_data_21=${murkcoil_res_dir}/fonts/DSEG14Classic-Regular.ttf)
set(murkcoil_res_deps "")
foreach(entry ${murkcoil_res_files})
    string(REGEX REPLACE "^[^=]*=" "" file ${entry})
    list(APPEND murkcoil_res_deps ${file})
endforeach()

add_executable(murkcoil_embed ${murkcoil_res_dir}/embed/Embed.cpp)
target_link_libraries(murkcoil_embed PRIVATE murkcoil_warnings)

add_custom_command(
    OUTPUT ${murkcoil_res_gen}/MurkCoilBinaryData.h ${murkcoil_res_gen}/MurkCoilBinaryData.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${murkcoil_res_gen}
    COMMAND murkcoil_embed ${murkcoil_res_gen}/MurkCoilBinaryData.h ${murkcoil_res_gen}/MurkCoilBinaryData.cpp ${murkcoil_res_files}
    DEPENDS murkcoil_embed ${murkcoil_res_deps}
    COMMENT "Embedding the editor's picture and typefaces"
    VERBATIM)

add_library(murkcoil_resources STATIC ${murkcoil_res_gen}/MurkCoilBinaryData.cpp)
target_include_directories(murkcoil_resources PUBLIC ${murkcoil_res_gen})
