# ORNWICK_ALL_TREES: every tree besides the host tree, in the order they are
# built, read from their one home, the default preset's ORNWICK_TREES in
# CMakePresets.json (`make` builds them all). Each must have a configure
# preset and a build preset of its name, which ornwick_add_tree configures
# and builds it from.
set(_presets_file "${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json")
cmake_path(NORMAL_PATH _presets_file)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_presets_file}")
file(READ "${_presets_file}" _presets)

# _ornwick_preset_names(<variable> <kind>): the names of the presets of that
# kind (configurePresets, buildPresets).
function(_ornwick_preset_names variable kind)
  set(names "")
  string(JSON count LENGTH "${_presets}" ${kind})
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${_presets}" ${kind} ${index} name)
    list(APPEND names "${name}")
  endforeach()
  set(${variable} "${names}" PARENT_SCOPE)
endfunction()

_ornwick_preset_names(_configure_presets configurePresets)
_ornwick_preset_names(_build_presets buildPresets)
list(FIND _configure_presets default _default)
if(_default EQUAL -1)
  message(FATAL_ERROR "${_presets_file} has no default configure preset, whose ORNWICK_TREES lists the trees")
endif()
string(JSON ORNWICK_ALL_TREES ERROR_VARIABLE _missing GET "${_presets}" configurePresets ${_default} cacheVariables ORNWICK_TREES)
if(_missing)
  message(FATAL_ERROR "${_presets_file}: the default preset sets no ORNWICK_TREES, which lists the trees")
endif()
foreach(_tree IN LISTS ORNWICK_ALL_TREES)
  if(NOT _tree IN_LIST _configure_presets OR NOT _tree IN_LIST _build_presets)
    message(FATAL_ERROR "${_presets_file} lists the tree ${_tree} in the default preset's ORNWICK_TREES "
                        "but has no configure preset and build preset of that name")
  endif()
endforeach()
unset(_presets)
