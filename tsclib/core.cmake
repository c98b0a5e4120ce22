# The printer library's units as a static library of their own, so that the
# shared library, the tools, the tests and the fuzz build (a separate build
# tree with clang) can each make one: include() this file, then call
# tsclib_add_core(<target>). Its rooms: printers/ (the kinds of printer and
# the session), render/ (the label language and its drawing), codecs/ (text
# encodings).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(TSCLIB_DEPS REQUIRED IMPORTED_TARGET libpng zlib freetype2 fontconfig)
# libzint (QR codes, barcodes, Data Matrix) has no pkg-config file on Debian.
find_path(ZINT_INCLUDE_DIR zint.h REQUIRED)
find_library(ZINT_LIBRARY zint REQUIRED)
# libcups has no pkg-config file on Debian; CMake's own module finds it.
find_package(Cups REQUIRED)

set(TSCLIB_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tsclib_add_core target)
  add_library(${target} STATIC
    ${TSCLIB_SOURCE_DIR}/printers/cups_printer.cpp
    ${TSCLIB_SOURCE_DIR}/printers/cups_status.cpp
    ${TSCLIB_SOURCE_DIR}/printers/cut_command.cpp
    ${TSCLIB_SOURCE_DIR}/printers/job_folder.cpp
    ${TSCLIB_SOURCE_DIR}/printers/printer.cpp
    ${TSCLIB_SOURCE_DIR}/printers/printer_name.cpp
    ${TSCLIB_SOURCE_DIR}/printers/session.cpp
    ${TSCLIB_SOURCE_DIR}/printers/stream_printer.cpp
    ${TSCLIB_SOURCE_DIR}/printers/tcp_connect.cpp
    ${TSCLIB_SOURCE_DIR}/printers/virtual_printer.cpp
    ${TSCLIB_SOURCE_DIR}/render/bitmap_bits.cpp
    ${TSCLIB_SOURCE_DIR}/render/canvas.cpp
    ${TSCLIB_SOURCE_DIR}/render/font_faces.cpp
    ${TSCLIB_SOURCE_DIR}/render/font_match.cpp
    ${TSCLIB_SOURCE_DIR}/render/label_canvas.cpp
    ${TSCLIB_SOURCE_DIR}/render/label_items.cpp
    ${TSCLIB_SOURCE_DIR}/render/label_pictures.cpp
    ${TSCLIB_SOURCE_DIR}/render/label_png.cpp
    ${TSCLIB_SOURCE_DIR}/render/label_report.cpp
    ${TSCLIB_SOURCE_DIR}/render/qr.cpp
    ${TSCLIB_SOURCE_DIR}/render/shapes.cpp
    ${TSCLIB_SOURCE_DIR}/render/symbols.cpp
    ${TSCLIB_SOURCE_DIR}/render/text_command.cpp
    ${TSCLIB_SOURCE_DIR}/render/text_render.cpp
    ${TSCLIB_SOURCE_DIR}/render/tspl_bitmap.cpp
    ${TSCLIB_SOURCE_DIR}/render/tspl_fields.cpp
    ${TSCLIB_SOURCE_DIR}/render/tspl_interpreter.cpp
    ${TSCLIB_SOURCE_DIR}/render/tspl_parser.cpp
    ${TSCLIB_SOURCE_DIR}/render/zint_symbol.cpp
    ${TSCLIB_SOURCE_DIR}/codecs/gb18030.cpp
    ${TSCLIB_SOURCE_DIR}/codecs/hex.cpp
    ${TSCLIB_SOURCE_DIR}/codecs/iconv_convert.cpp
    ${TSCLIB_SOURCE_DIR}/codecs/wide.cpp
    ${TSCLIB_SOURCE_DIR}/failure_line.cpp)
  target_include_directories(${target} SYSTEM PRIVATE ${ZINT_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::TSCLIB_DEPS ${ZINT_LIBRARY} Cups::Cups Threads::Threads)
  # Linked into the shared library, whose only exports are the C functions.
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()
