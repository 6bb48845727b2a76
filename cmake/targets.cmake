# The few kinds of target that the project has. A folder's CMakeLists.txt is usually one call of one of them.
#
# All take LINKS (libraries) and SOURCES (default: every .cpp file of the folder). A target is built for Windows only,
# unless it says PORTABLE: then it needs no Windows header and is also built natively.

macro(qw_parse_arguments options values)
  cmake_parse_arguments(arg "PORTABLE;${options}" "${values}" "SOURCES;LINKS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS *.cpp)
  endif()
endmacro()

# Enters the named folders (default: all subfolders). One without a CMakeLists.txt only groups others.
function(qw_add_folders)
  set(folders ${ARGN})
  if(NOT folders)
    file(GLOB folders CONFIGURE_DEPENDS */CMakeLists.txt */*/CMakeLists.txt */*/*/CMakeLists.txt)
    list(TRANSFORM folders REPLACE "/CMakeLists.txt$" "")
  endif()
  foreach(folder ${folders})
    cmake_path(ABSOLUTE_PATH folder)
    get_property(entered GLOBAL PROPERTY QW_ENTERED_FOLDERS)
    if(EXISTS ${folder}/CMakeLists.txt AND NOT folder IN_LIST entered)
      set_property(GLOBAL APPEND PROPERTY QW_ENTERED_FOLDERS ${folder})
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# A static library. HOT code is optimised for speed; all other code for size.
function(qw_library name)
  qw_parse_arguments(HOT "" ${ARGN})
  if(WIN32 OR arg_PORTABLE)
    add_library(${name} STATIC ${arg_SOURCES})
    target_link_libraries(${name} PUBLIC ${arg_LINKS})
    if(arg_HOT AND WIN32)
      target_compile_options(${name} PRIVATE -O2 -fno-math-errno)
    endif()
  endif()
endfunction()

# Makes a text file available to a library: scripts/stop.ps1 becomes `embedded::stop_ps1` in "embedded/stop_ps1.hpp".
function(qw_embed library)
  if(NOT TARGET ${library})
    return()
  endif()
  foreach(file ${ARGN})
    cmake_path(GET file FILENAME name)
    string(MAKE_C_IDENTIFIER ${name} name)
    set(header ${PROJECT_BINARY_DIR}/generated/embedded/${name}.hpp)
    add_custom_command(OUTPUT ${header} DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
                       COMMAND ${CMAKE_COMMAND} -Dname=${name} -Dfile=${CMAKE_CURRENT_SOURCE_DIR}/${file}
                               -Dheader=${header} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake)
    target_sources(${library} PRIVATE ${header})
  endforeach()
endfunction()

function(qw_executable target folder file_name)
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LINKS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file_name}
                                             RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${folder})
endfunction()

# A shipped program, bin/NAME.exe: stripped, with a version resource and a manifest. It begins at wmain, or at
# wWinMain when it says GUI.
function(qw_program name)
  qw_parse_arguments(GUI "DESCRIPTION;MANIFEST;ICON" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  set(manifest ${PROJECT_SOURCE_DIR}/cmake/program.manifest)
  if(arg_MANIFEST)
    set(manifest ${CMAKE_CURRENT_SOURCE_DIR}/${arg_MANIFEST})
  endif()
  set(resources ${manifest})
  if(arg_ICON)
    list(APPEND resources ${CMAKE_CURRENT_SOURCE_DIR}/${arg_ICON})
    set(icon_line "32512 ICON \"${CMAKE_CURRENT_SOURCE_DIR}/${arg_ICON}\"")
  endif()
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\.([0-9]+).*" "\\1,\\2,\\3" numeric_version ${QW_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${name}.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}.rc PROPERTIES OBJECT_DEPENDS "${resources}")
  list(APPEND arg_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  qw_executable(${name} bin ${name})
  target_link_options(${name} PRIVATE -municode -s)
  set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ${arg_GUI})
endfunction()

# A doctest program, unit/NAME_test. It runs under Wine and, when PORTABLE, natively under the sanitizers.
function(qw_unit_test name)
  qw_parse_arguments("" "" ${ARGN})
  if(WIN32 OR (arg_PORTABLE AND QW_NATIVE_PURPOSE STREQUAL "test"))
    list(APPEND arg_LINKS test_support)
    qw_executable(${name}_test unit ${name}_test)
    if(WIN32)
      target_compile_options(${name}_test PRIVATE -O0 -Wa,-mbig-obj)
      qw_pytest(${name} tests/unit/test_units.py::test_under_wine[${name}])
    else()
      target_compile_options(${name}_test PRIVATE -O0)
      add_test(NAME ${name} COMMAND ${name}_test)
    endif()
  endif()
endfunction()

function(qw_pytest name)
  add_test(NAME ${name} COMMAND /usr/bin/python3 -m pytest ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()

# A program or DLL that stands in for something Wine lacks, built as standins/FILE. Whatever lies under
# standins/drive_c is laid over every test's Wine prefix. A program begins at wmain.
function(qw_standin name)
  qw_parse_arguments("" FILE ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  cmake_path(GET arg_FILE PARENT_PATH folder)
  cmake_path(GET arg_FILE STEM stem)
  if(arg_FILE MATCHES "\\.dll$")
    add_library(${name} MODULE ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LINKS})
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${stem}
                                             LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/standins/${folder})
  else()
    qw_executable(${name} standins/${folder} ${stem})
    target_link_options(${name} PRIVATE -municode)
  endif()
  target_link_options(${name} PRIVATE -s)
endfunction()

# A libFuzzer target, fuzzers/NAME.
function(qw_fuzzer name)
  qw_parse_arguments("" "" ${ARGN})
  if(QW_NATIVE_PURPOSE STREQUAL "fuzz")
    qw_executable(${name}_fuzzer fuzzers ${name})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# A program that a benchmark runs, benchmarks/NAME: for Windows (beginning at wmain), or NATIVE.
function(qw_benchmark name)
  qw_parse_arguments(NATIVE "" ${ARGN})
  if(arg_NATIVE AND QW_NATIVE_PURPOSE STREQUAL "bench")
    qw_executable(${name}_bench benchmarks ${name})
  elseif(WIN32 AND NOT arg_NATIVE)
    qw_executable(${name}_bench benchmarks ${name})
    target_link_options(${name}_bench PRIVATE -municode -s)
  endif()
endfunction()
