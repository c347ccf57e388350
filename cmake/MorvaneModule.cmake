# Shared target helpers: every module, program, test and benchmark is made here so that
# warnings, sanitizers and the Qt-free rule are the same everywhere.

set(MORVANE_QT_FREE_MODULES core net model store)

function(morvane_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports byte-vector inserts as overflows at -O2 (a known false positive of
    # its object-size tracking); it stays a warning there rather than breaking the build.
    target_compile_options(${target} PRIVATE -Wno-error=stringop-overflow)
  endif()
  if(MORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${MORVANE_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${MORVANE_SANITIZE})
  endif()
  if(MORVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# morvane_module(NAME [QT] DEPS dep... [EXCLUDE_DIRS sub...])
# Makes morvane_NAME (alias morvane::NAME) from every .cpp under the calling folder (but main/);
# an empty folder gives an interface target so dependants can already name it.
function(morvane_module name)
  cmake_parse_arguments(M "QT" "" "DEPS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # program entries live in a main/ folder of their own and stay out of the library
  foreach(sub main ${M_EXCLUDE_DIRS})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  set(target morvane_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS} Threads::Threads)
    morvane_apply_flags(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
  add_library(morvane::${name} ALIAS ${target})
  if(name IN_LIST MORVANE_QT_FREE_MODULES)
    foreach(d ${M_DEPS})
      if(d MATCHES "^Qt")
        message(FATAL_ERROR "module ${name} must not link Qt (${d})")
      endif()
    endforeach()
  endif()
endfunction()

# morvane_program(NAME SOURCES ... DEPS ...)
function(morvane_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  morvane_apply_flags(${name})
endfunction()

# morvane_test(LABEL DEPS ...): one GoogleTest program per test folder, every *.cpp in it;
# each test case becomes a CTest test carrying the module label.
function(morvane_test label)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target test_${label})
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE MORVANE_REF_DIR="${PROJECT_SOURCE_DIR}/tests/ref")
  morvane_apply_flags(${target})
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
endfunction()
