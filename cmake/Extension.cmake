# The extension as Godot loads it, in the two forms an addon ships: template_debug (the build's
# optimised code with its debug information moved into a file beside it) and template_release
# (the same code, stripped). Everything is hidden but the Godot entry, the keychain bridge and
# zlib's C interface; the version script is made from the symbols libz.a defines.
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

# kelvarin_extension(TARGET OUTPUT_NAME): the shared library from the layers.
function(kelvarin_extension target output_name)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    LINK_DEPENDS ${version_script})
  # The layers that hold exported functions are linked whole: nothing inside the library calls them.
  target_link_libraries(${target} PRIVATE kelvarin_node kelvarin_keychain)
  target_link_options(${target} PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:kelvarin_node> $<TARGET_FILE:kelvarin_keychain> ${ZLIB_STATIC}
    -Wl,--no-whole-archive
    -Wl,--version-script=${version_script})
  # A sanitizer's runtime comes with the executable that loads the library, never with the library.
  if(NOT KELVARIN_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

find_program(OBJCOPY NAMES objcopy REQUIRED)
kelvarin_extension(kelvarin kelvarin.linux.template_debug.x86_64)
# gdb finds the debug file through the link when it lies beside the library; the library keeps
# its symbol table, so backtraces name functions even without it.
add_custom_command(TARGET kelvarin POST_BUILD
  COMMAND ${OBJCOPY} --only-keep-debug $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin>.debug
  COMMAND ${OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:kelvarin>.debug $<TARGET_FILE:kelvarin>)
kelvarin_extension(kelvarin_release kelvarin.linux.template_release.x86_64)
target_link_options(kelvarin_release PRIVATE -Wl,--strip-all)

# Each build directory keeps its own libraries; the addon's bin/ (where kelvarin.gdextension
# looks, and examples/godot through its link to the addon) gets a copy only from the build that
# asks for it, so parallel builds never clash.
option(KELVARIN_STAGE_BIN "Copy the built libraries into addons/kelvarin/bin/" OFF)
if(KELVARIN_STAGE_BIN)
  set(addon_bin ${CMAKE_SOURCE_DIR}/addons/kelvarin/bin)
  add_custom_command(TARGET kelvarin POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin>.debug ${addon_bin}/)
  add_custom_command(TARGET kelvarin_release POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvarin_release> ${addon_bin}/)
endif()
