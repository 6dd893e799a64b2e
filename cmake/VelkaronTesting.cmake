# What every test process runs with: under the sanitizers, what the libraries Debian ships
# uninstrumented need.
set(VELKARON_TEST_ENVIRONMENT "")
# A test's limit in seconds; the sanitizers slow every test down.
set(VELKARON_TEST_TIMEOUT 120)
if(VELKARON_SANITIZER STREQUAL "thread")
  set(VELKARON_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/test/tsan.supp")
  set(VELKARON_TEST_TIMEOUT 600)
elseif(VELKARON_SANITIZER MATCHES "address")
  # Fast DDS 2.9 as Debian builds it deletes its readers through a base class whose size differs
  # from the one allocated (inside the library, on every reader's end); the variable reaches the
  # peer and controller processes the tests start too.
  set(VELKARON_TEST_ENVIRONMENT "ASAN_OPTIONS=new_delete_type_mismatch=0")
  set(VELKARON_TEST_TIMEOUT 300)
endif()

# velkaron_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                   [RESOURCE_LOCK <name>])
#
# One GoogleTest program; each test case becomes one CTest test carrying the given labels,
# so `ctest -L <component>` runs one component's tests. A program that links the task center has
# the process's keeper of goals and actuator devices from its start (test/support/task_center). Every program runs
# with a private root for the controller's fixed paths and, under the address sanitizer, with
# the sanitizers' defaults (velkaron_test_process in test/support, compiled once for all
# programs).
# With VELKARON_UNITY_BUILD a program's sources are compiled as one unit.
function(velkaron_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(VELKARON_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velkaron_test_process
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/test)
  if("velkaron_task_center_node" IN_LIST ARG_LIBS AND TARGET velkaron_test_process_keeps)
    target_link_libraries(${name} PRIVATE velkaron_test_process_keeps)
  endif()
  include(GoogleTest)
  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${VELKARON_TEST_TIMEOUT} ENVIRONMENT "${VELKARON_TEST_ENVIRONMENT}" ${lock})
endfunction()

# velkaron_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
function(velkaron_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/test)
  set_property(GLOBAL APPEND PROPERTY VELKARON_BENCHMARKS ${name})
endfunction()
