# The programs of the package, one line each: name, file description and
# sources. Every tree reads this list: the Windows trees build each program
# from it, the host trees link the same sources into the unit tests, and
# the test harness, the installer packages and the bench take the names from
# it (the harness through harness.json).

set(VELMOR_PROGRAMS "")
# velmor_define_program(NAME "File description" SOURCES...)
macro(velmor_define_program name description)
  list(APPEND VELMOR_PROGRAMS ${name})
  set(VELMOR_PROGRAM_DESCRIPTION_${name} ${description})
  set(VELMOR_PROGRAM_SOURCES_${name} ${ARGN})
endmacro()

velmor_define_program(velmor-ac3filter-setup "Registers the AC3Filter module"
  registration_programs/ac3filter_setup.cpp)
velmor_define_program(velmor-ffdshow-setup "Registers the ffdshow module and its file types"
  registration_programs/ffdshow_setup.cpp)
velmor_define_program(velmor-ffdshow-remove "Unregisters the ffdshow module"
  registration_programs/ffdshow_remove.cpp)
velmor_define_program(velmor-cleanup "Cleans up the Velmor filters and starts the uninstaller"
  cleanup/cleanup.cpp cleanup/platform_probe.cpp)

# The packager's kit DLL, beside the programs in dist/ (cmake/kit.cmake):
# the file name, without ".dll", by which packages and tests find it.
set(VELMOR_KIT velmor)

# The release ZIP's name, without ".zip": the i686 tree writes it into
# dist/ (cmake/package.cmake), and the i686-wine tree builds every
# package from it (tests/harness/packages).
# The release's own version: the kit's. The programs keep the project's
# version in their version resource, and their bytes, while only the kit
# around them changes.
set(VELMOR_RELEASE_VERSION 1.1.0)
set(VELMOR_RELEASE_NAME velmor-helpers-${VELMOR_RELEASE_VERSION}-win32)
