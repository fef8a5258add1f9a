# The release package: a ZIP of the programs, the README, the licence and a SHA256SUMS
# file over every other file of it.
install(TARGETS ${VELMOR_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(CODE [[
  set(sums "")
  file(GLOB files LIST_DIRECTORIES false RELATIVE "${CMAKE_INSTALL_PREFIX}"
       "${CMAKE_INSTALL_PREFIX}/*")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  foreach(name IN LISTS files)
    file(SHA256 "${CMAKE_INSTALL_PREFIX}/${name}" sum)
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
