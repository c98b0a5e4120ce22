# The printer library's units as a static library of their own, so that the
# shared library, the tools, the tests and the fuzz build (a separate build
# tree with clang) can each make one: include() this file, then call
# tsclib_add_core(<target>).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(TSCLIB_DEPS REQUIRED IMPORTED_TARGET libpng freetype2 fontconfig)
# libzint (QR codes, barcodes, Data Matrix) has no pkg-config file on Debian.
find_path(ZINT_INCLUDE_DIR zint.h REQUIRED)
find_library(ZINT_LIBRARY zint REQUIRED)
# libcups has no pkg-config file on Debian; CMake's own module finds it.
find_package(Cups REQUIRED)

set(TSCLIB_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tsclib_add_core target)
  add_library(${target} STATIC
    ${TSCLIB_SOURCE_DIR}/bitmap_bits.cpp
    ${TSCLIB_SOURCE_DIR}/canvas.cpp
    ${TSCLIB_SOURCE_DIR}/cups_printer.cpp
    ${TSCLIB_SOURCE_DIR}/cut_command.cpp
    ${TSCLIB_SOURCE_DIR}/cups_status.cpp
    ${TSCLIB_SOURCE_DIR}/failure_line.cpp
    ${TSCLIB_SOURCE_DIR}/font_faces.cpp
    ${TSCLIB_SOURCE_DIR}/font_match.cpp
    ${TSCLIB_SOURCE_DIR}/gb18030.cpp
    ${TSCLIB_SOURCE_DIR}/hex.cpp
    ${TSCLIB_SOURCE_DIR}/iconv_convert.cpp
    ${TSCLIB_SOURCE_DIR}/job_folder.cpp
    ${TSCLIB_SOURCE_DIR}/label_canvas.cpp
    ${TSCLIB_SOURCE_DIR}/label_items.cpp
    ${TSCLIB_SOURCE_DIR}/label_pictures.cpp
    ${TSCLIB_SOURCE_DIR}/label_png.cpp
    ${TSCLIB_SOURCE_DIR}/label_report.cpp
    ${TSCLIB_SOURCE_DIR}/printer.cpp
    ${TSCLIB_SOURCE_DIR}/printer_name.cpp
    ${TSCLIB_SOURCE_DIR}/qr.cpp
    ${TSCLIB_SOURCE_DIR}/session.cpp
    ${TSCLIB_SOURCE_DIR}/shapes.cpp
    ${TSCLIB_SOURCE_DIR}/stream_printer.cpp
    ${TSCLIB_SOURCE_DIR}/symbols.cpp
    ${TSCLIB_SOURCE_DIR}/tcp_connect.cpp
    ${TSCLIB_SOURCE_DIR}/text_command.cpp
    ${TSCLIB_SOURCE_DIR}/text_render.cpp
    ${TSCLIB_SOURCE_DIR}/tspl_bitmap.cpp
    ${TSCLIB_SOURCE_DIR}/tspl_fields.cpp
    ${TSCLIB_SOURCE_DIR}/tspl_interpreter.cpp
    ${TSCLIB_SOURCE_DIR}/tspl_parser.cpp
    ${TSCLIB_SOURCE_DIR}/virtual_printer.cpp
    ${TSCLIB_SOURCE_DIR}/wide.cpp
    ${TSCLIB_SOURCE_DIR}/zint_symbol.cpp)
  target_include_directories(${target} SYSTEM PRIVATE ${ZINT_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::TSCLIB_DEPS ${ZINT_LIBRARY} Cups::Cups Threads::Threads)
  # Linked into the shared library, whose only exports are the C functions.
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()
