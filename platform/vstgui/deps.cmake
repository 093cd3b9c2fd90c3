# Drawing with cairo and pango, on-screen windows through Xlib.
pkg_check_modules(VSTGUI_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(VSTGUI_PANGO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(VSTGUI_X11 REQUIRED IMPORTED_TARGET x11)
# The shape extension: hint windows that let the pointer through.
pkg_check_modules(VSTGUI_XEXT REQUIRED IMPORTED_TARGET xext)
target_link_libraries(${VELMORA_TARGET} PUBLIC PkgConfig::VSTGUI_CAIRO PkgConfig::VSTGUI_PANGO PkgConfig::VSTGUI_X11 PkgConfig::VSTGUI_XEXT)
