# Shared target helpers: every module, program, test and benchmark is made here so that
# warnings, sanitizers, the module order and the Qt-free rule are the same everywhere.

set(MORVANE_QT_FREE_MODULES core net model store)
# Libraries beside the client rather than layers of it: the simulated platform is a peer for
# the tests and may link any module, and no module may link it.
set(MORVANE_UNORDERED_MODULES sim)

# A helper's keywords are upper case, so an upper-case word left among its values is a
# misspelt keyword that cmake_parse_arguments took for a value (a source or a link).
function(_morvane_reject_unknown fn prefix)
  set(bad ${${prefix}_UNPARSED_ARGUMENTS})
  foreach(kw ${ARGN})
    foreach(v ${${prefix}_${kw}})
      if(v MATCHES "^[A-Z][A-Z_]+$")
        list(APPEND bad ${v})
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad " " bad)
    message(FATAL_ERROR "${fn}: unknown argument ${bad}")
  endif()
endfunction()

# morvane_add_modules(dir...): the modules as folders under src/, lowest first; media/ui is the
# module mediaui. Each folder that has a CMakeLists.txt is added in this order; the others are
# passed over, so the order can name a module before its folder exists.
function(morvane_add_modules)
  set(_morvane_names)
  foreach(_morvane_dir ${ARGN})
    string(REPLACE "/" "" _morvane_name "${_morvane_dir}")
    list(APPEND _morvane_names ${_morvane_name})
  endforeach()
  set_property(GLOBAL PROPERTY MORVANE_MODULE_ORDER ${_morvane_names})
  set_property(GLOBAL PROPERTY MORVANE_MODULE_DIRS ${ARGN})
  list(JOIN ARGN " " _morvane_shown)
  message(STATUS "Morvane modules: ${_morvane_shown}")
  foreach(_morvane_dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/${_morvane_dir}/CMakeLists.txt)
      add_subdirectory(src/${_morvane_dir})
    endif()
  endforeach()
endfunction()

# A module links only modules before it in the order, so the layers cannot grow a cycle and a
# lower layer never learns of a higher one; links that are not modules are not ours to order.
function(_morvane_check_order name)
  if(name IN_LIST MORVANE_UNORDERED_MODULES)
    return()
  endif()
  get_property(order GLOBAL PROPERTY MORVANE_MODULE_ORDER)
  list(FIND order ${name} own)
  if(own EQUAL -1)
    message(FATAL_ERROR "morvane_module(${name}): ${name} is not in the module order "
                        "(morvane_add_modules in the top CMakeLists.txt)")
  endif()
  foreach(d ${ARGN})
    if(NOT d MATCHES "^morvane(::|_)(.+)$")
      continue()
    endif()
    set(linked ${CMAKE_MATCH_2})
    # a module's Qt-free logic target stands where its module stands
    if(linked STREQUAL "${name}_logic")
      continue()
    endif()
    string(REGEX REPLACE "_logic$" "" linked "${linked}")
    list(FIND order ${linked} pos)
    if(pos EQUAL own)
      message(FATAL_ERROR "morvane_module(${name}): links itself (${d})")
    elseif(pos EQUAL -1)
      message(FATAL_ERROR "morvane_module(${name}): links ${d}, which is not in the module order")
    elseif(pos GREATER own)
      message(FATAL_ERROR "morvane_module(${name}): links ${d}, which comes after ${name} "
                          "in the module order")
    endif()
  endforeach()
endfunction()

function(morvane_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports byte-vector inserts as overflows at -O2 (a known false positive of
    # its object-size tracking); it stays a warning there rather than breaking the build.
    # The same compiler at -O3 (the benchmarks' Release build) flags `"text" + std::string`
    # as an overlapping copy or an over-read, known false positives as well.
    target_compile_options(${target} PRIVATE -Wno-error=stringop-overflow -Wno-error=restrict
                                             -Wno-error=stringop-overread)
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

# morvane_module(NAME [QT] DEPS dep... [LOGIC_DEPS dep...] [EXCLUDE_DIRS sub...])
# Makes morvane_NAME (alias morvane::NAME) from every .cpp under the calling folder (but main/);
# an empty folder gives an interface target so dependants can already name it. A page module's
# logic/ folder becomes a target of its own, morvane_NAME_logic (morvane::NAME_logic), linked by
# the module and built from LOGIC_DEPS alone, which must not be Qt: its tests run without
# widgets and the rule cannot erode.
function(morvane_module name)
  cmake_parse_arguments(M "QT" "" "DEPS;LOGIC_DEPS;EXCLUDE_DIRS" ${ARGN})
  _morvane_reject_unknown("morvane_module(${name})" M DEPS LOGIC_DEPS EXCLUDE_DIRS)
  _morvane_check_order(${name} ${M_DEPS} ${M_LOGIC_DEPS})
  foreach(d ${M_LOGIC_DEPS})
    if(d MATCHES "^Qt")
      message(FATAL_ERROR "the logic of module ${name} must not link Qt (${d})")
    endif()
  endforeach()
  if(M_LOGIC_DEPS)
    file(GLOB_RECURSE logic_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/logic/*.cpp)
    add_library(morvane_${name}_logic STATIC ${logic_srcs})
    target_include_directories(morvane_${name}_logic PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(morvane_${name}_logic PUBLIC ${M_LOGIC_DEPS} Threads::Threads)
    morvane_apply_flags(morvane_${name}_logic)
    add_library(morvane::${name}_logic ALIAS morvane_${name}_logic)
    list(APPEND M_EXCLUDE_DIRS logic)
    list(APPEND M_DEPS morvane_${name}_logic)
  endif()
  if(name IN_LIST MORVANE_QT_FREE_MODULES)
    foreach(d ${M_DEPS})
      if(d MATCHES "^Qt")
        message(FATAL_ERROR "module ${name} must not link Qt (${d})")
      endif()
    endforeach()
  endif()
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
endfunction()

# morvane_program(NAME [FUZZER] SOURCES ... DEPS ...)
# FUZZER: a libFuzzer program (clang, MORVANE_FUZZ builds); main() is the fuzzer's.
function(morvane_program name)
  cmake_parse_arguments(P "FUZZER" "" "SOURCES;DEPS" ${ARGN})
  _morvane_reject_unknown("morvane_program(${name})" P SOURCES DEPS)
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  morvane_apply_flags(${name})
  if(P_FUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endfunction()

# morvane_deps_of(SRC OUT): the modules a one-file program (bench, fuzz) names in its first
# line, "// deps: net core", as the targets morvane::net;morvane::core.
function(morvane_deps_of src out)
  file(READ ${src} head LIMIT 1024)
  if(NOT head MATCHES "^// deps:([^\r\n]*)")
    message(FATAL_ERROR "${src}: the first line must name the modules it links, "
                        "as in \"// deps: net core\"")
  endif()
  separate_arguments(mods UNIX_COMMAND "${CMAKE_MATCH_1}")
  list(TRANSFORM mods PREPEND morvane::)
  set(${out} ${mods} PARENT_SCOPE)
endfunction()

# morvane_test(LABEL DEPS ...): one GoogleTest program per test folder, every *.cpp in it;
# each test case becomes a CTest test carrying the module label.
function(morvane_test label)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  _morvane_reject_unknown("morvane_test(${label})" T DEPS)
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
