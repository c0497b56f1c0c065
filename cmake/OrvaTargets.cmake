# Helpers shared by every directory's CMakeLists.txt.

# Where the package's files go, relative to the install prefix: with
# `cmake --install build --prefix /` every program lands at the fixed path the
# other programs and the package's scripts run it by.
string(REGEX REPLACE "^/" "" ORVA_INSTALL_TARGET_DIR "${ORVA_PACKAGE_ROOT}/target")

# orva_program(NAME [SBIN] SOURCES ... [LIBS ...])
# One deliverable, installed into bin/ of the package's target folder, or
# sbin/ with SBIN when its fixed path is there. Every program is listed in the
# global property ORVA_PROGRAMS as "NAME DIR" (DIR bin or sbin).
function(orva_program name)
  cmake_parse_arguments(P "SBIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  if(ORVA_SANITIZE)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/sanitizer_program_options.cc")
  endif()
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
  # Log lines from the program's main.cc name the program; those from its
  # other files name the file (common/log_line.h).
  foreach(source ${P_SOURCES})
    get_filename_component(base "${source}" NAME)
    if(base STREQUAL "main.cc")
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS ORVA_PROGRAM_SOURCE="${name}")
    endif()
  endforeach()
  set(dir bin)
  if(P_SBIN)
    set(dir sbin)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION "${ORVA_INSTALL_TARGET_DIR}/${dir}")
  set_property(GLOBAL APPEND PROPERTY ORVA_PROGRAMS "${name} ${dir}")
endfunction()

# orva_script(NAME SOURCE DIR)
# One of the package's own outside programs written as a script (a control
# script, a report script): installed executable as DIR/NAME of the target
# folder (DIR e.g. bin, sbin or scripts/daemon) and listed in ORVA_PROGRAMS
# like a built program, so it needs a manual page too.
function(orva_script name source dir)
  install(PROGRAMS "${source}" DESTINATION "${ORVA_INSTALL_TARGET_DIR}/${dir}" RENAME "${name}")
  set_property(GLOBAL APPEND PROPERTY ORVA_PROGRAMS "${name} ${dir}")
endfunction()

# orva_server_link(NAME DIR COMMAND...)
# A Debian server or tool at the fixed path the programs run it by: a
# two-line wrapper DIR/NAME that execs COMMAND (for example the program with
# the package's configuration) with the caller's arguments. Listed in the
# global property ORVA_SERVER_LINKS ("NAME DIR"); Debian's own page documents it.
function(orva_server_link name dir)
  string(REPLACE ";" " " command "${ARGN}")
  set(wrapper "${PROJECT_BINARY_DIR}/server_links/${dir}/${name}")
  file(WRITE "${wrapper}" "#!/bin/sh\nexec ${command} \"$@\"\n")
  install(PROGRAMS "${wrapper}" DESTINATION "${ORVA_INSTALL_TARGET_DIR}/${dir}")
  set_property(GLOBAL APPEND PROPERTY ORVA_SERVER_LINKS "${name} ${dir}")
endfunction()

# orva_unit_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest binary whose cases ctest lists one by one.
function(orva_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  # A list of labels given at discovery reaches ctest as its first label
  # alone: the whole list is set once ctest has defined the discovered cases.
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}" "set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()

# Adds every subdirectory of the current source directory that has a CMakeLists.txt.
function(orva_add_subdirectories)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
