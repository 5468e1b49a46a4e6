# The loader tests' PE image builder and their standard DLL, also used by the skin
# benchmark; included from both places, whichever CMake reads first.
add_library(vardelle_skin_test_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pe_image_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/section_bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_images.cpp
)
target_include_directories(vardelle_skin_test_images PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vardelle_skin_test_images PUBLIC vardelle_skin_emulator)
