# What C++ takes from the table of what each program must do
# (tools/velmor_tools/behaviour.py): per program a header of its starts,
# generated at build time into this folder's build tree.

# velmor_behaviour_starts(TARGET PROGRAM): TARGET includes
# "<name>_starts.h", the rows of PROGRAM in velmor_behaviour::<name>
# (name: behaviour.cpp_name, "velmor-ffdshow-setup" gives ffdshow_setup).
function(velmor_behaviour_starts target program)
  string(REPLACE "velmor-" "" name ${program})
  string(REPLACE "-" "_" name ${name})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/behaviour)
  set(header ${folder}/${name}_starts.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/tools
            ${VELMOR_PYTHON3} -m velmor_tools.behaviour --cpp ${program} ${header}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/velmor_tools/behaviour.py
    COMMENT "The starts of ${program} from the behaviour table"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
