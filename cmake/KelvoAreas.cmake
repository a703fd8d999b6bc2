# The list of areas, src/root/bootstrap/areas.def, read for what the build derives from it: the
# libraries the start-up links and those the command registry links, and the command sets it
# registers. scripts/check_includes reads the same lines for the include rules.
set(KELVO_AREAS_DEF ${PROJECT_SOURCE_DIR}/src/root/bootstrap/areas.def)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVO_AREAS_DEF})

# kelvo_read_areas(<installs> <commands> <command sets>): the libraries of the areas that install
# or start something, the libraries that hold command sets, and every command set, each list in
# the order of areas.def without repeats. An area's library is kelvo-<area> (its `::` part
# dropped, `_` written `-`) unless a KELVO_AREA_LIBRARY line names another; command sets kept
# apart live in kelvo-<area>-commands; the application's own sets in kelvo-commands itself.
# A command set is named with its namespace below kelvo: `<area>::<set>`, the application's own
# `commands::<set>`.
function(kelvo_read_areas installs_out commands_out sets_out)
  file(STRINGS ${KELVO_AREAS_DEF} lines REGEX "^KELVO_")
  set(installs "")
  set(commands "")
  set(sets "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^KELVO_AREA_LIBRARY\\(([a-z_]+), ([a-z-]+)\\)")
      set(library_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  foreach(line IN LISTS lines)
    if(line MATCHES "^KELVO_APP_COMMANDS\\(([A-Za-z0-9]+)\\)")
      list(APPEND sets commands::${CMAKE_MATCH_1})
    elseif(line MATCHES "^KELVO_AREA(_[A-Z_]+)?\\(([A-Z][A-Za-z]*, )?([a-z_]+)[a-z_:]*(, ([A-Za-z0-9]+))?")
      set(kind "${CMAKE_MATCH_1}")
      set(area ${CMAKE_MATCH_3})
      set(set_name "${CMAKE_MATCH_5}")
      if(kind STREQUAL "_LIBRARY")
        continue()
      endif()
      if(DEFINED library_of_${area})
        set(library ${library_of_${area}})
      else()
        string(REPLACE "_" "-" library "kelvo-${area}")
      endif()
      if(kind STREQUAL "_COMMANDS")
        list(APPEND commands ${library})
        list(APPEND sets ${area}::${set_name})
      elseif(kind STREQUAL "_COMMANDS_APART")
        list(APPEND commands ${library}-commands)
        list(APPEND sets ${area}::${set_name})
      else()
        list(APPEND installs ${library})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES installs)
  list(REMOVE_DUPLICATES commands)
  set(${installs_out} ${installs} PARENT_SCOPE)
  set(${commands_out} ${commands} PARENT_SCOPE)
  set(${sets_out} ${sets} PARENT_SCOPE)
endfunction()
