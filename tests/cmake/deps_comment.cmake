cmake_minimum_required(VERSION 3.25)
# The "// deps:" first line of the bench and fuzz sources, read by morvane_deps_of. Each case
# writes a source and runs this script again on it alone (READ=file), so that a refusal stops
# only that run; the printed targets, or the refusal, are compared.
list(APPEND CMAKE_MODULE_PATH ${HELPERS_DIR})
include(MorvaneModule)

if(DEFINED READ)
  morvane_deps_of(${READ} libs)
  message("targets: [${libs}]")
  return()
endif()

set(problems)
# read_case(NAME TEXT EXPECTED-REGEX)
function(read_case name text expected)
  set(src ${WORK}/${name}.cpp)
  file(WRITE ${src} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DHELPERS_DIR=${HELPERS_DIR} -DREAD=${src}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  if(NOT flat MATCHES "${expected}")
    set_property(GLOBAL APPEND PROPERTY problems "${name}: expected '${expected}'\n${out}")
  endif()
endfunction()

read_case(two_modules "// deps: net core\n#include <cstdint>\n"
          "targets: \\[morvane::net;morvane::core\\]")
read_case(spaces_and_crlf "// deps:   sim  net\tcore \r\nint x;\r\n"
          "targets: \\[morvane::sim;morvane::net;morvane::core\\]")
read_case(no_modules "// deps:\nint x;\n" "targets: \\[\\]")
read_case(only_the_first_line "// deps: net\n// deps: media\n" "targets: \\[morvane::net\\]")
read_case(not_on_the_first_line "// Frame reader.\n// deps: net core\n"
          "not_on_the_first_line.cpp: the first line must name the modules it links")
read_case(empty_file "" "empty_file.cpp: the first line must name the modules it links")

get_property(problems GLOBAL PROPERTY problems)
if(problems)
  list(JOIN problems "\n" problems)
  message(FATAL_ERROR "${problems}")
endif()
