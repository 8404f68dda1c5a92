# kelvarin_layer_sources(OUT ROOT DIR [EXCLUDE]): every .cpp and .c under ROOT/DIR, without those
# under ROOT/EXCLUDE. The root is matched as text: a checkout's path may hold regex characters.
function(kelvarin_layer_sources out root dir exclude)
  set(watch CONFIGURE_DEPENDS)
  if(CMAKE_SCRIPT_MODE_FILE)
    set(watch "")  # a script (the test of this function) has no build to re-run
  endif()
  file(GLOB_RECURSE sources ${watch} ${root}/${dir}/*.cpp ${root}/${dir}/*.c)
  if(exclude)
    string(REGEX REPLACE "([][+*?.^$()|{}\\\\])" "\\\\\\1" prefix "${root}/${exclude}/")
    list(FILTER sources EXCLUDE REGEX "^${prefix}")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# kelvarin_layer(NAME DIR DEPS ... [EXCLUDE subdir]): a static library of every .cpp under DIR.
function(kelvarin_layer name dir)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS" ${ARGN})
  kelvarin_layer_sources(sources ${CMAKE_SOURCE_DIR} ${dir} "${L_EXCLUDE}")
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kelvarin_${name} STATIC ${sources})
  target_include_directories(kelvarin_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kelvarin_${name} PUBLIC ${L_DEPS})
endfunction()
