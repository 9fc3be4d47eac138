# CLI11 and nlohmann-json: header-only libraries. On Linux their Debian
# packages' CMake targets; a MinGW cross build finds none of those, so it takes
# the same Debian headers through a folder holding only them, searched after
# MinGW's own include folders (-idirafter): /usr/include itself would bring
# glibc's headers into the Windows build.
if(NOT WIN32)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()

set(KTINIT_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${KTINIT_HEADER_ONLY_DIR})
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install libcli11-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${KTINIT_HEADER_ONLY_DIR}/${folder} SYMBOLIC)
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_compile_options(CLI11::CLI11 INTERFACE -idirafter ${KTINIT_HEADER_ONLY_DIR})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_compile_options(nlohmann_json::nlohmann_json INTERFACE -idirafter ${KTINIT_HEADER_ONLY_DIR})
