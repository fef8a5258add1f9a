# How the Windows programs are built: no C or C++ runtime, no console window,
# only KERNEL32 imported (the other system DLLs are loaded when needed), and
# WINVER set to Windows 95 / NT 4.0. The headers declare later calls all the
# same, so tests/audit/check-api.py holds each program's imports and looked-up
# names against the list of what those two have.

add_library(velmor_windows_flags INTERFACE)
target_compile_definitions(velmor_windows_flags INTERFACE
  WINVER=0x0400 _WIN32_WINNT=0x0400 WIN32_LEAN_AND_MEAN)
target_compile_options(velmor_windows_flags INTERFACE
  -Os -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  # Our own memset and memcpy must not be turned back into calls to themselves.
  -fno-tree-loop-distribute-patterns
  -ffunction-sections -fdata-sections
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -Wall -Wextra -Wno-cast-function-type)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # 32-bit structured exceptions need no unwind tables.
  target_compile_options(velmor_windows_flags INTERFACE -fno-asynchronous-unwind-tables)
  # Windows 95 runs on a 386, so no cmov, bswap, cmpxchg or later in our code.
  # generic: as small here as i386/i486/pentium tuning, without the P6's partial-register stalls.
  target_compile_options(velmor_windows_flags INTERFACE -march=i386 -mtune=generic)
endif()

add_library(velmor_freestanding_runtime OBJECT core/win32/freestanding_runtime.cpp)
target_compile_options(velmor_freestanding_runtime PRIVATE -fno-builtin)
target_link_libraries(velmor_freestanding_runtime PRIVATE velmor_windows_flags)

enable_language(RC)

# velmor_program(NAME "File description" SOURCES...)
function(velmor_program name description)
  velmor_program_as(${name} ${name} "${description}" ${ARGN})
  if(VELMOR_DIST_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMOR_DIST_DIR})
  endif()
endfunction()

# velmor_program_as(TARGET NAME "File description" SOURCES...): NAME.exe built
# as a program is, under a target of another name (docs/ builds one so).
function(velmor_program_as target name description)
  set(VELMOR_RC_NAME ${name})
  set(VELMOR_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}.rc PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/program.manifest)
  add_executable(${target} WIN32 ${ARGN} ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc
                 $<TARGET_OBJECTS:velmor_freestanding_runtime>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${target} PRIVATE velmor_win32 velmor_windows_flags)
  target_link_options(${target} PRIVATE
    -nostdlib -nostartfiles -static -s
    -Wl,--gc-sections -Wl,--no-insert-timestamp
    -Wl,--dynamicbase -Wl,--nxcompat)
  # The program is stripped: the map names its functions for the audit and
  # for the end-to-end tests, which find the error box's raise address in it.
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  target_link_options(${target} PRIVATE -Wl,-Map=${map})
  set_target_properties(${target} PROPERTIES VELMOR_LINK_MAP ${map})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    target_link_options(${target} PRIVATE
      -Wl,--subsystem,windows:4.0
      -Wl,--major-os-version,4 -Wl,--minor-os-version,0)
  endif()
  # After the libraries: what the compiler itself calls (stack probes,
  # 64-bit division on i686) and the one DLL imported at load time.
  target_link_libraries(${target} PRIVATE gcc kernel32)
endfunction()
