# The release package: a ZIP of the four programs, the README and a
# SHA256SUMS file over the programs.
install(TARGETS ${VELMOR_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(CODE [[
  set(sums "")
  file(GLOB programs LIST_DIRECTORIES false "${CMAKE_INSTALL_PREFIX}/*.exe")
  list(SORT programs)
  foreach(program IN LISTS programs)
    file(SHA256 ${program} sum)
    get_filename_component(name ${program} NAME)
    string(APPEND sums "${sum}  ${name}\n")
  endforeach()
  file(WRITE "${CMAKE_INSTALL_PREFIX}/SHA256SUMS" "${sums}")
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velmor-helpers)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
