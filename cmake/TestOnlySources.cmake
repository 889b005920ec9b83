# zuvo_test_only_sources(<target> <file>...)
#
# Sources that exist only for the tests (the alert log, say): compiled into <target> in a test
# build only. Every build records them in the global property ZUVO_TEST_ONLY_SOURCES, so that
# the deployment check (tests/platform/core) knows a deployment build never compiles them.
function(zuvo_test_only_sources target)
  foreach(f ${ARGN})
    get_filename_component(path ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZUVO_TEST_ONLY_SOURCES ${path})
  endforeach()
  if(ZUVO_TEST_HOOKS)
    target_sources(${target} PRIVATE ${ARGN})
  endif()
endfunction()
