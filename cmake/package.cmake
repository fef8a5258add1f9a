# The release ZIP, dist/velmor-helpers-<version>-win32.zip, made by the default
# build: tools/velmor_tools/release_zip.py writes it canonically from the
# manifest below, so that its bytes are a function of the files alone.

# The kit's DLLs (targets), shipped at the top beside the programs.
set(VELMOR_KIT_TARGETS velmor_kit)

# What the ZIP holds, one entry a file: its path in the ZIP (below the top
# folder), "=", the file it is made from. This list is the one statement of
# it: the ZIP's writer reads the manifest generated from it, the tests read
# that manifest (tests/release), and sign-release and check-release take
# the contents from the ZIP itself. SHA256SUMS, over every other file, is
# the writer's own.
set(VELMOR_RELEASE_CONTENTS "")
foreach(target IN LISTS VELMOR_PROGRAMS VELMOR_KIT_TARGETS)
  list(APPEND VELMOR_RELEASE_CONTENTS "$<TARGET_FILE_NAME:${target}>=$<TARGET_FILE:${target}>")
endforeach()
set(examples ${PROJECT_SOURCE_DIR}/examples/installer)
list(APPEND VELMOR_RELEASE_CONTENTS
  README.md=${PROJECT_SOURCE_DIR}/README.md
  LICENSE=${PROJECT_SOURCE_DIR}/LICENSE
  # kit/: the include files a package of one's own takes in,
  kit/velmor-helpers.nsh=${examples}/velmor-helpers.nsh
  kit/velmor-helpers.iss=${examples}/velmor-helpers.iss
  kit/velmor-helpers.wxi=${examples}/velmor-helpers.wxi
  # and a complete minimal package per installer, which builds from the
  # unpacked ZIP alone (tests/installer builds each so),
  kit/minimal.nsi=${examples}/minimal.nsi
  kit/minimal.iss=${examples}/minimal.iss
  kit/minimal.wxs=${examples}/minimal.wxs
  # docs/: the packager's guides: what every package needs, one guide per
  # installer, and 64-bit Windows.
  docs/installing.md=${PROJECT_SOURCE_DIR}/docs/installing.md
  docs/nsis.md=${PROJECT_SOURCE_DIR}/docs/nsis.md
  docs/inno-setup.md=${PROJECT_SOURCE_DIR}/docs/inno-setup.md
  docs/windows-installer.md=${PROJECT_SOURCE_DIR}/docs/windows-installer.md
  docs/64-bit-windows.md=${PROJECT_SOURCE_DIR}/docs/64-bit-windows.md
)

if(VELMOR_DIST_DIR)
  set(VELMOR_RELEASE_ZIP ${VELMOR_DIST_DIR}/${VELMOR_RELEASE_NAME}.zip)
else()
  set(VELMOR_RELEASE_ZIP ${PROJECT_BINARY_DIR}/${VELMOR_RELEASE_NAME}.zip)
endif()
set(VELMOR_RELEASE_MANIFEST ${PROJECT_BINARY_DIR}/release-contents.txt)

set(manifest "")
set(sources "")
foreach(entry IN LISTS VELMOR_RELEASE_CONTENTS)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR split "${split} + 1")
  string(SUBSTRING "${entry}" ${split} -1 source)
  string(APPEND manifest "${name}\t${source}\n")
  if(NOT source MATCHES "^\\$<")
    list(APPEND sources ${source})
  endif()
endforeach()
file(GENERATE OUTPUT ${VELMOR_RELEASE_MANIFEST} CONTENT "${manifest}")

add_custom_command(OUTPUT ${VELMOR_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/tools
          ${VELMOR_PYTHON3} -B -m velmor_tools.release_zip ${VELMOR_RELEASE_MANIFEST}
          ${VELMOR_RELEASE_ZIP}
  DEPENDS ${VELMOR_RELEASE_MANIFEST} ${sources} ${VELMOR_PROGRAMS} ${VELMOR_KIT_TARGETS}
          ${PROJECT_SOURCE_DIR}/tools/velmor_tools/release_zip.py
  COMMENT "Writing ${VELMOR_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(velmor_release_zip ALL DEPENDS ${VELMOR_RELEASE_ZIP})
