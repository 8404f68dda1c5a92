# The extension as Godot loads it. Everything is hidden but the Godot entry, the keychain bridge
# and zlib's C interface; the version script is made from the symbols libz.a defines.
set(KELVARIN_EXTENSION_NAME kelvarin.linux.template_debug.x86_64)
set(version_script ${CMAKE_BINARY_DIR}/kelvarin.map)
execute_process(COMMAND nm -g --defined-only ${ZLIB_STATIC} OUTPUT_VARIABLE zlib_nm ERROR_QUIET)
string(REGEX MATCHALL "[0-9a-f]+ [TDRB] [A-Za-z_][A-Za-z0-9_]*" zlib_lines "${zlib_nm}")
# Only the functions zlib.h declares: the archive's internal symbols stay hidden (they must, for
# Debian's objects to link into a shared library at all).
find_file(ZLIB_HEADER zlib.h REQUIRED)
file(READ ${ZLIB_HEADER} zlib_header)
set(zlib_symbols "")
foreach(line IN LISTS zlib_lines)
  string(REGEX REPLACE "^[0-9a-f]+ [TDRB] " "" sym "${line}")
  if(zlib_header MATCHES "[^A-Za-z0-9_]${sym}[^A-Za-z0-9_]")
    string(APPEND zlib_symbols "    ${sym};\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/zlib-symbols.txt "${zlib_symbols}")
file(WRITE ${version_script}
"{\n  global:\n    kelvarin_init;\n    libsecret_bridge_store;\n    libsecret_bridge_lookup;\n    libsecret_bridge_delete;\n    libsecret_bridge_search;\n${zlib_symbols}  local: *;\n};\n")

add_library(kelvarin SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
set_target_properties(kelvarin PROPERTIES
  OUTPUT_NAME ${KELVARIN_EXTENSION_NAME}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  LINK_DEPENDS ${version_script})
# The layers that hold exported functions are linked whole: nothing inside the library calls them.
target_link_libraries(kelvarin PRIVATE kelvarin_node kelvarin_keychain)
target_link_options(kelvarin PRIVATE
  -Wl,--whole-archive $<TARGET_FILE:kelvarin_node> $<TARGET_FILE:kelvarin_keychain> ${ZLIB_STATIC}
  -Wl,--no-whole-archive
  -Wl,--version-script=${version_script})
# A sanitizer's runtime comes with the executable that loads the library, never with the library.
if(NOT KELVARIN_SANITIZE)
  target_link_options(kelvarin PRIVATE -Wl,--no-undefined)
endif()

# Each build directory keeps its own library; the project's bin/ (where the addon's .gdextension
# file looks) gets a copy only from the build that asks for it, so parallel builds never clash.
option(KELVARIN_STAGE_BIN "Copy the built extension into the project's bin/" OFF)
if(KELVARIN_STAGE_BIN)
  add_custom_command(TARGET kelvarin POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvarin> ${CMAKE_SOURCE_DIR}/bin/)
endif()
