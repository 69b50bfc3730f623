# Keeps a library from depending on another, however indirectly: the mixer,
# mix files and rendering must build and link with no sound layer, so a tool
# that only renders never loads one. Checked at configure time, over the
# targets' link interfaces as CMake will use them.

function(_tonarium_link_closure target out)
  set(seen ${${out}})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${property})
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      if(TARGET ${lib})
        _tonarium_link_closure(${lib} seen)
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when `target` links any of the names after it.
function(tonarium_forbid_links target)
  set(closure "")
  _tonarium_link_closure(${target} closure)
  foreach(forbidden IN LISTS ARGN)
    if(forbidden IN_LIST closure)
      message(FATAL_ERROR "${target} links ${forbidden}; it must work with no sound layer")
    endif()
  endforeach()
endfunction()
