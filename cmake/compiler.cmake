# Language, warnings, hardening and the include path, for every target.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)

find_program(QW_CCACHE ccache)
if(QW_CCACHE)
  # With a base folder, every checkout on the machine shares the same cached objects.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${QW_CCACHE})
endif()

# The cross compiler must never see /usr/include, so the header-only libraries are linked into a folder of their own.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include)
foreach(library fmt doctest)
  file(CREATE_LINK /usr/include/${library} ${PROJECT_BINARY_DIR}/include/${library} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${PROJECT_BINARY_DIR}/include)
include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
add_compile_definitions(FMT_STATIC_THOUSANDS_SEPARATOR=44) # keeps <locale> out of the programs

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # The library's own semaphore can miss a wake-up on Windows, and then destroying a std::stop_callback never returns.
  add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
  add_compile_options(-Os -fstack-protector-strong -ffunction-sections -fmax-errors=5)
  add_link_options(-static -fstack-protector-strong
                   LINKER:--gc-sections,--dynamicbase,--high-entropy-va,--nxcompat,--no-insert-timestamp)
elseif(QW_NATIVE_PURPOSE STREQUAL "bench")
  add_compile_options(-O2)
else()
  add_compile_options(-O1 -gline-tables-only -ffile-compilation-dir=. -fsanitize=address,undefined
                      -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
  if(QW_NATIVE_PURPOSE STREQUAL "fuzz")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
