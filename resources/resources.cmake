# Embedded artwork and fonts (filled in with the editor).
set(MURKCOIL_GUI_SOURCES "")
add_library(murkcoil_resources INTERFACE)
