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
  # What a package written for an earlier kit must change.
  CHANGES.md=${PROJECT_SOURCE_DIR}/CHANGES.md
  # kit/: per installer, the include files of the kit (velmor-kit.*, the
  # whole protocol; velmor-helpers.*, its primitives, which packages
  # written for the 1.0 kit include) and the one script of a complete
  # package of one's own, which builds from the unpacked ZIP alone
  # (tests/harness/packages builds each so).
  kit/velmor-kit.nsh=${examples}/velmor-kit.nsh
  kit/velmor-helpers.nsh=${examples}/velmor-helpers.nsh
  kit/minimal.nsi=${examples}/minimal.nsi
  kit/velmor-kit.iss=${examples}/velmor-kit.iss
  kit/velmor-helpers.iss=${examples}/velmor-helpers.iss
  kit/minimal.iss=${examples}/minimal.iss
  kit/velmor-kit.wxi=${examples}/velmor-kit.wxi
  kit/velmor-kit.wxs=${examples}/velmor-kit.wxs
  kit/velmor-helpers.wxi=${examples}/velmor-helpers.wxi
  kit/minimal.wxs=${examples}/minimal.wxs
)
# docs/: every guide, and the pictures they show, so that each link of the
# ZIP's pages leads to a page of the ZIP.
file(GLOB guides RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/pictures/*.png)
foreach(guide IN LISTS guides)
  list(APPEND VELMOR_RELEASE_CONTENTS ${guide}=${PROJECT_SOURCE_DIR}/${guide})
endforeach()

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
