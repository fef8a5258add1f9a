# The packager's kit DLL, velmor.dll (kit/): the one wait for a helper and
# the folder checks, for Windows Installer's custom actions, as an NSIS
# plug-in and as Inno Setup's external functions: its logic from kit/core/,
# the Win32 calls and the three front doors from kit/win32/. Built like the
# programs: i686, no C runtime, only system DLLs (KERNEL32 and USER32
# imported; MSI and what some Windows lack looked up by name), into dist/
# beside them.
add_library(velmor_kit SHARED
  ${VELMOR_KIT_CORE_SOURCES}
  kit/win32/dll_main.cpp
  kit/win32/inno_entries.cpp
  kit/win32/msi_entries.cpp
  kit/win32/nsis_plugin.cpp
  kit/win32/system_functions.cpp
  kit/win32/win32_kit_ops.cpp
  $<TARGET_OBJECTS:velmor_freestanding_runtime>)
target_include_directories(velmor_kit PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(velmor_kit PROPERTIES PREFIX "" OUTPUT_NAME ${VELMOR_KIT})
target_link_libraries(velmor_kit PRIVATE velmor_windows_flags)
# The DLL is stripped: the map names its functions for the audit.
set(map ${CMAKE_CURRENT_BINARY_DIR}/${VELMOR_KIT}.map)
target_link_options(velmor_kit PRIVATE
  -nostdlib -nostartfiles -static -s
  # The entries under their plain names, as the CustomAction table, NSIS
  # and Inno Setup's external declarations name them (not RunHelper@4).
  -Wl,--kill-at
  -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat
  # A base of its own rather than one hashed from the output path, so that
  # the file is the same wherever it is linked to (dist/ or a build folder).
  -Wl,--image-base,0x10000000
  -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,-Map=${map})
set_target_properties(velmor_kit PROPERTIES VELMOR_LINK_MAP ${map})
# After the libraries: what the compiler itself calls, and the system DLLs.
target_link_libraries(velmor_kit PRIVATE gcc user32 kernel32)
if(VELMOR_DIST_DIR)
  set_target_properties(velmor_kit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMOR_DIST_DIR})
endif()
