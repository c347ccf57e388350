cmake_minimum_required(VERSION 3.25)
# Configures one small project per case against the build helpers and checks that it is
# refused, or accepted, with the expected words:
#   scratch_case(NAME ORDER dir... [FILES folder body ...] [TOP line] FAILS|PASSES regex)
# FILES pairs a folder of the project with the CMakeLists.txt written into it; TOP is a line
# after the module list in the project's own file. Every project has stand-ins for the
# imported targets the real one finds, so that none of them needs a compiler.

function(scratch_case name)
  cmake_parse_arguments(C "" "FAILS;PASSES;TOP" "ORDER;FILES" ${ARGN})
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  list(JOIN C_ORDER " " order)
  file(WRITE ${dir}/source/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(Scratch LANGUAGES NONE)
list(APPEND CMAKE_MODULE_PATH ${HELPERS_DIR})
include(MorvaneModule)
add_library(Threads::Threads INTERFACE IMPORTED)
add_library(Qt6::Widgets INTERFACE IMPORTED)
morvane_add_modules(${order})
${C_TOP}
")
  set(files ${C_FILES})
  while(files)
    list(POP_FRONT files folder body)
    file(WRITE ${dir}/source/${folder}/CMakeLists.txt "${body}\n")
  endwhile()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir}/source -B ${dir}/build -G ${GENERATOR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake wraps long messages; the expectations are written on one line
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  set(problem)
  if(C_FAILS)
    if(rc EQUAL 0)
      set(problem "configured, expected a refusal matching '${C_FAILS}'")
    elseif(NOT flat MATCHES "${C_FAILS}")
      set(problem "refused, but not with '${C_FAILS}'")
    endif()
  elseif(NOT rc EQUAL 0)
    set(problem "refused, expected to configure")
  elseif(NOT flat MATCHES "${C_PASSES}")
    set(problem "configured, but printed nothing matching '${C_PASSES}'")
  endif()
  if(problem)
    set_property(GLOBAL APPEND PROPERTY problems "${name}: ${problem}\n${out}")
  endif()
endfunction()

# ---- the module order --------------------------------------------------------------------
scratch_case(upward_link ORDER a b
  FILES src/a "morvane_module(a DEPS morvane::b)" src/b "morvane_module(b)"
  FAILS "morvane_module[(]a[)]: links morvane::b, which comes after a in the module order")
scratch_case(upward_link_by_target_name ORDER a b
  FILES src/a "morvane_module(a DEPS morvane_b)" src/b "morvane_module(b)"
  FAILS "morvane_module[(]a[)]: links morvane_b, which comes after a")
scratch_case(self_link ORDER a
  FILES src/a "morvane_module(a DEPS Threads::Threads morvane::a)"
  FAILS "morvane_module[(]a[)]: links itself [(]morvane::a[)]")
scratch_case(link_outside_the_order ORDER a
  FILES src/a "morvane_module(a DEPS morvane::sim)"
  FAILS "morvane_module[(]a[)]: links morvane::sim, which is not in the module order")
scratch_case(module_outside_the_order ORDER a
  FILES src/a "morvane_module(other)"
  FAILS "morvane_module[(]other[)]: other is not in the module order")
scratch_case(qt_in_a_qt_free_module ORDER core
  FILES src/core "morvane_module(core DEPS Qt6::Widgets)"
  FAILS "module core must not link Qt [(]Qt6::Widgets[)]")
scratch_case(qt_in_a_page_logic ORDER a
  FILES src/a "morvane_module(a QT DEPS Qt6::Widgets LOGIC_DEPS Qt6::Widgets)"
  FAILS "the logic of module a must not link Qt [(]Qt6::Widgets[)]")
scratch_case(page_logic_linking_upward ORDER a b
  FILES src/a "morvane_module(a LOGIC_DEPS morvane::b_logic)"
  FAILS "morvane_module[(]a[)]: links morvane::b_logic, which comes after a in the module order")

# ---- arguments the helpers do not know ---------------------------------------------------
scratch_case(module_unknown_argument ORDER a
  FILES src/a "morvane_module(a DEPENDS Threads::Threads)"
  FAILS "morvane_module[(]a[)]: unknown argument DEPENDS Threads::Threads")
scratch_case(module_misspelt_keyword_after_a_list ORDER a
  FILES src/a "morvane_module(a DEPS Threads::Threads EXCLUDE_DIR ui)"
  FAILS "morvane_module[(]a[)]: unknown argument EXCLUDE_DIR")
scratch_case(program_unknown_argument ORDER a
  FILES src/a "morvane_module(a)"
  TOP "morvane_program(tool SOURCE main.cpp DEPS morvane::a)"
  FAILS "morvane_program[(]tool[)]: unknown argument SOURCE main.cpp")
scratch_case(test_unknown_argument ORDER a
  FILES src/a "morvane_module(a)"
  TOP "morvane_test(a LABELS a DEPS morvane::a)"
  FAILS "morvane_test[(]a[)]: unknown argument LABELS a")

# ---- an order that holds -----------------------------------------------------------------
# Folders are added in the order (b finds a already made), a nested folder is the module of
# its joined name, a name without a folder is passed over, links that are not modules are
# free, and the simulator beside the order links what it likes.
scratch_case(good_order ORDER core a sub/b later
  FILES src/core "morvane_module(core DEPS dl Threads::Threads)"
        src/a "morvane_module(a QT DEPS morvane::core Qt6::Widgets)"
        src/sub/b "if(NOT TARGET morvane_a)\nmessage(FATAL_ERROR \"b came before a\")\nendif()\nmorvane_module(subb DEPS morvane::a morvane_core)"
        sim "morvane_module(sim DEPS morvane::subb)"
  TOP "add_subdirectory(sim)"
  PASSES "-- Morvane modules: core a sub/b later -- ")

get_property(problems GLOBAL PROPERTY problems)
if(problems)
  list(JOIN problems "\n" problems)
  message(FATAL_ERROR "${problems}")
endif()
