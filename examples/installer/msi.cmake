# The custom-action DLL of velmor-sample.wxs (msi_actions.cpp), built like
# the helpers: i686, no runtime, only system DLLs (KERNEL32, USER32 and MSI). Include
# it in a tree that builds the helpers (it takes their velmor_windows_flags
# and velmor_freestanding_runtime); the package itself is built with wixl,
# as velmor-sample.wxs says.
add_library(velmor_msi_actions SHARED ${CMAKE_CURRENT_LIST_DIR}/msi_actions.cpp
            $<TARGET_OBJECTS:velmor_freestanding_runtime>)
set_target_properties(velmor_msi_actions PROPERTIES PREFIX "")
target_link_libraries(velmor_msi_actions PRIVATE velmor_windows_flags)
target_link_options(velmor_msi_actions PRIVATE
  -nostdlib -nostartfiles -static -s
  # The entry points under their plain names, as the CustomAction table
  # names them (not RunHelper@4).
  -Wl,--kill-at
  -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)
# After the libraries: what the compiler itself calls, and the system DLLs.
target_link_libraries(velmor_msi_actions PRIVATE gcc msi user32 kernel32)
