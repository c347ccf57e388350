cmake_minimum_required(VERSION 3.25)
# The order the configure used is the layering the code is written to: changing it is a
# decision, taken here as well. And every folder under src/ that makes a module must be named
# in it, or the configure would pass the folder over without a word.
set(expected core net model store media media/ui widgets live playback tvwall devconfig devstate
             syslog map map/ui shell app)
separate_arguments(order UNIX_COMMAND "${ORDER}")
if(NOT order STREQUAL expected)
  list(JOIN expected " " expected)
  message(FATAL_ERROR "the module order is\n  ${ORDER}\nexpected\n  ${expected}")
endif()

file(GLOB_RECURSE lists RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*/CMakeLists.txt)
foreach(list_file ${lists})
  file(STRINGS ${SOURCE_DIR}/src/${list_file} calls REGEX "^[ \t]*morvane_module[(]")
  get_filename_component(folder ${list_file} DIRECTORY)
  if(calls AND NOT folder IN_LIST order)
    message(FATAL_ERROR "src/${folder} makes a module but is not in the module order")
  endif()
endforeach()
