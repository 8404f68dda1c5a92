# The class reference the editor shows is the addon's doc_classes file itself, built into the node
# layer so that the help and the file can never differ.
set(KELVARIN_CLASS_REFERENCE ${CMAKE_SOURCE_DIR}/addons/kelvarin/doc_classes/AtprotoClient.xml)
set(class_reference_cpp ${CMAKE_BINARY_DIR}/generated/class_reference.cpp)
add_custom_command(OUTPUT ${class_reference_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KELVARIN_CLASS_REFERENCE} -DOUTPUT=${class_reference_cpp}
          -DNAME=classReference -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${KELVARIN_CLASS_REFERENCE} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the class reference"
  VERBATIM)
target_sources(kelvarin_node PRIVATE ${class_reference_cpp})
