# ktinit::pcsc: the platform's PC/SC library, whatever it is called there. The
# card layer is written against the WinSCard interface, which every platform
# offers under the same function names but from a different library.
add_library(ktinit::pcsc INTERFACE IMPORTED)

if(WIN32)
  # WinSCard itself. Its header pulls in <windows.h>: without NOMINMAX that
  # defines min and max as macros, which break std::min and std::max.
  target_link_libraries(ktinit::pcsc INTERFACE winscard)
  target_compile_definitions(ktinit::pcsc INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
  set(KTINIT_PCSC_LITE OFF)
elseif(APPLE)
  # macOS ships its PC/SC service as a framework, without pkg-config.
  find_library(KTINIT_PCSC_FRAMEWORK PCSC REQUIRED)
  target_link_libraries(ktinit::pcsc INTERFACE ${KTINIT_PCSC_FRAMEWORK})
  set(KTINIT_PCSC_LITE OFF)
else()
  # Linux and the BSDs: pcsc-lite, which describes itself to pkg-config.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCSC REQUIRED IMPORTED_TARGET libpcsclite)
  target_link_libraries(ktinit::pcsc INTERFACE PkgConfig::PCSC)
  set(KTINIT_PCSC_LITE ON)
endif()
