# The install rules outside the subsystems' folders (documentation, examples) and the helpers
# of install rules. The components are listed in the top-level CMakeLists.txt; scripts/package
# installs each into a folder of its own and makes one Debian package of it.

set(PARLINO_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/parlino)

# parlino_install_systemd_unit(TEMPLATE [COMPONENT NAME]): installs a systemd unit to
# lib/systemd/system below the prefix (the package moves it to /lib/systemd/system). The unit's
# "@bindir@" becomes the programs' folder of the prefix given at install time, so
# `cmake --install --prefix /usr` writes ExecStart=/usr/bin/... and the default prefix
# /usr/local/bin/.... The unit is named after the template without its ".in".
function(parlino_install_systemd_unit template)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  set(component ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  if(ARG_COMPONENT)
    set(component ${ARG_COMPONENT})
  endif()
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${template})
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name})
  install(CODE "
    file(READ \"${source}\" text)
    string(REPLACE \"@bindir@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" text \"\${text}\")
    file(WRITE \"${unit}\" \"\${text}\")"
    COMPONENT ${component})
  install(FILES ${unit} DESTINATION lib/systemd/system COMPONENT ${component})
endfunction()

# The executable targets defined in a folder and the folders below it.
function(parlino_programs_below directory result)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  foreach(folder IN LISTS folders)
    parlino_programs_below(${folder} below)
    list(APPEND programs ${below})
  endforeach()
  set(${result} ${programs} PARENT_SCOPE)
endfunction()

# The target installed-programs builds every program of apps/ and tools/, which is what the
# install rules ship (a new tool's folder is picked up by itself), and no test:
# scripts/package builds it before it installs the components.
function(parlino_add_installed_programs_target)
  set(programs "")
  foreach(folder apps tools)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      parlino_programs_below(${PROJECT_SOURCE_DIR}/${folder} found)
      list(APPEND programs ${found})
    endif()
  endforeach()
  add_custom_target(installed-programs)
  if(programs)
    add_dependencies(installed-programs ${programs})
  endif()
endfunction()

# The documentation under /usr/share/doc/parlino keeps the tree's layout, so that the links
# between its files (README.md to docs/..., docs/ to ../examples/...) still lead somewhere.
file(GLOB parlino_manuals CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${PARLINO_DOCDIR} COMPONENT parlino)
install(FILES ${parlino_manuals} DESTINATION ${PARLINO_DOCDIR}/docs COMPONENT parlino)
install(FILES ${PROJECT_SOURCE_DIR}/tools/logserver/README.md
        DESTINATION ${PARLINO_DOCDIR}/tools/logserver COMPONENT parlino)
install(FILES ${PROJECT_SOURCE_DIR}/examples/90-parlino-modems.rules
              ${PROJECT_SOURCE_DIR}/examples/haproxy-parlino.cfg
              ${PROJECT_SOURCE_DIR}/examples/haproxy-parlino-tls.cfg
        DESTINATION ${PARLINO_DOCDIR}/examples COMPONENT parlino)
install(FILES ${PROJECT_SOURCE_DIR}/apps/parlino/Parlino.kvcfg.example
        DESTINATION ${PARLINO_DOCDIR}/examples RENAME Parlino.kvcfg COMPONENT parlino)
install(FILES ${PROJECT_SOURCE_DIR}/tools/modemsim/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parlino-tools COMPONENT parlino-tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tomvek.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tomvek
        COMPONENT tomvek)
