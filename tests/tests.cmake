# Test programs: every folder tests/<name>/ with *.cpp files becomes test_<name>,
# linked with the library k<name> and the shared test support (a folder
# tests/<name>-<part>/ links k<name> too, so one library can have several
# test programs); CTest runs each
# one under Wine in a disposable prefix (tests/wine-run). Shell tests in
# tests/e2e/*.sh run the same way, with the built programs at hand.
add_library(ktest_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp)
target_include_directories(ktest_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ktest_support PUBLIC gtest kplatform)

set(KESTREL_TEST_ENV
  "KESTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "KESTREL_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "KESTREL_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-template")

file(GLOB _test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(_dir ${_test_dirs})
  get_filename_component(_name ${_dir} NAME)
  if(NOT IS_DIRECTORY ${_dir} OR _name STREQUAL "support" OR _name STREQUAL "fixtures" OR _name STREQUAL "e2e")
    continue()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${_dir}/*.cpp)
  string(REGEX REPLACE "-.*$" "" _module ${_name})
  if(NOT _src OR NOT TARGET k${_module})
    continue()
  endif()
  add_executable(test_${_name} ${_src})
  target_link_libraries(test_${_name} PRIVATE k${_module} ktest_support gtest_main thirdparty_headers)
  add_test(NAME ${_name} COMMAND ${CMAKE_SOURCE_DIR}/tests/wine-run $<TARGET_FILE:test_${_name}>)
  set_tests_properties(${_name} PROPERTIES ENVIRONMENT "${KESTREL_TEST_ENV}" TIMEOUT 600)
endforeach()

file(GLOB _e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.sh)
foreach(_script ${_e2e})
  get_filename_component(_name ${_script} NAME_WE)
  add_test(NAME e2e_${_name} COMMAND ${CMAKE_SOURCE_DIR}/tests/wine-run --shell ${_script})
  set_tests_properties(e2e_${_name} PROPERTIES ENVIRONMENT "${KESTREL_TEST_ENV}" TIMEOUT 600)
endforeach()

# What the tests need besides their own program (built by the default target;
# a lone test target does not wait for it): the built programs, and the
# fixtures that tools/*/inputs.cmake add to this target (installers built with
# makensis and wixl on the host).
add_custom_target(kestrel_test_inputs ALL)
add_dependencies(kestrel_test_inputs kestrel)
if(TARGET KestrelUninstaller)
  add_dependencies(kestrel_test_inputs KestrelUninstaller)
endif()
file(GLOB _inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*/inputs.cmake)
foreach(_f ${_inputs})
  include(${_f})
endforeach()
