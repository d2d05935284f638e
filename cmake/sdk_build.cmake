# Shared compile settings: warnings and the sanitizer builds.

add_library(sdk_warnings INTERFACE)
target_compile_options(sdk_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wno-format-nonliteral -Wno-missing-field-initializers)

if(SDK_SANITIZE AND SDK_TSAN)
  message(FATAL_ERROR "SDK_SANITIZE and SDK_TSAN cannot be combined")
endif()

# Sanitizer flags are directory-wide so that every library, stand-in and test
# carries them; a directory that must stay freestanding clears its
# COMPILE_OPTIONS and LINK_OPTIONS properties.
set(SDK_SANITIZER_FLAGS "")
if(SDK_SANITIZE)
  set(SDK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
elseif(SDK_TSAN)
  set(SDK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(SDK_SANITIZER_FLAGS)
  add_compile_options(${SDK_SANITIZER_FLAGS})
  add_link_options(${SDK_SANITIZER_FLAGS})
  # clang puts its static sanitizer runtime only into executables, which
  # leaves shared libraries linked with --no-undefined unresolved: use the
  # shared runtime everywhere and let the programs find it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE SDK_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(SDK_SANITIZER_RUNTIME_DIR "${SDK_SANITIZER_RUNTIME}" DIRECTORY)
    add_link_options(-shared-libsan "LINKER:-rpath,${SDK_SANITIZER_RUNTIME_DIR}")
  endif()
endif()

# Sources are listed by name everywhere, never globbed: a file that is not
# listed is not built.

# Every listed <name> becomes its own program, built from <name>.cpp of the
# calling directory by the function named maker (sdk_test, sdk_bench).
function(sdk_program_per_source maker)
  cmake_parse_arguments(A "" "" "NAMES;LIBS" ${ARGN})
  foreach(name IN LISTS A_NAMES)
    cmake_language(CALL ${maker} ${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp LIBS ${A_LIBS})
  endforeach()
endfunction()

# One deliverable: a shared library that exports only what carries the
# export macro, and its static twin <name>_internal, which tests link to
# reach internals, both assembled from the same objects. The objects are
# SOURCES, compiled once as the object library <name>_obj with INCLUDES
# public and INTERNAL_INCLUDES private, or the object libraries OBJECTS,
# which carry their own compile settings, and linked with PUBLIC_LIBS and
# PRIVATE_LIBS. HEADERS, the public headers, become the shared library's
# PUBLIC_HEADER list, which its install rule and the header check use.
#
# The shared library's users get what its installed package gives them,
# under the same name, the ALIAS <name>::<name>: the include folders
# USER_FOLDERS as sdk_header_folder lays them out, and USER_LIBS. The twin
# hands on INCLUDES, INTERNAL_INCLUDES and the libraries instead.
function(sdk_deliverable name)
  cmake_parse_arguments(A "" ""
                        "SOURCES;OBJECTS;HEADERS;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDES;INTERNAL_INCLUDES;USER_FOLDERS;USER_LIBS"
                        ${ARGN})
  if(A_SOURCES)
    add_library(${name}_obj OBJECT ${A_SOURCES})
    target_include_directories(${name}_obj PUBLIC ${A_INCLUDES} PRIVATE ${A_INTERNAL_INCLUDES})
    target_link_libraries(${name}_obj PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS} sdk_warnings)
    list(APPEND A_OBJECTS ${name}_obj)
  endif()
  list(TRANSFORM A_OBJECTS REPLACE "^(.+)$" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE objects)

  add_library(${name} SHARED ${objects})
  list(TRANSFORM A_USER_FOLDERS PREPEND ${SDK_BUILD_INCLUDEDIR}/ OUTPUT_VARIABLE user_folders)
  target_include_directories(${name} INTERFACE "$<BUILD_INTERFACE:${user_folders}>")
  target_link_libraries(${name} PRIVATE ${A_PUBLIC_LIBS} ${A_PRIVATE_LIBS} INTERFACE ${A_USER_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/c_exports_only.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/c_exports_only.map)
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "${SDK_LIBRARY_INSTALL_RPATH}" PUBLIC_HEADER "${A_HEADERS}")
  add_library(${name}::${name} ALIAS ${name})

  add_library(${name}_internal STATIC ${objects})
  target_include_directories(${name}_internal PUBLIC ${A_INCLUDES} ${A_INTERNAL_INCLUDES})
  target_link_libraries(${name}_internal PUBLIC ${A_PUBLIC_LIBS} ${A_PRIVATE_LIBS})
endfunction()

# sdk_header_folder(<folder> [LIBRARY <lib>] [HEADERS <header>...]
#                   [STANDIN_HEADERS <header>...])
# One include folder as users get it: <includedir>/<folder> once installed,
# and in the build tree <build>/include/<folder>, which holds links to the
# sources, so that the build tree's targets reach exactly the headers the
# installed packages reach. It holds the public headers of LIBRARY (which
# its install rule installs), HEADERS, and STANDIN_HEADERS, the stand-ins'
# own, which are installed only with SDK_INSTALL_STANDINS: otherwise the
# platform's headers serve.
function(sdk_header_folder folder)
  cmake_parse_arguments(A "" "LIBRARY" "HEADERS;STANDIN_HEADERS" ${ARGN})
  set(headers ${A_HEADERS} ${A_STANDIN_HEADERS})
  if(A_LIBRARY)
    get_target_property(library_headers ${A_LIBRARY} PUBLIC_HEADER)
    list(APPEND headers ${library_headers})
  endif()
  # Made afresh at every configure, so that a header taken off a list
  # leaves the folder too.
  set(dir ${SDK_BUILD_INCLUDEDIR}/${folder})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${header} ${dir}/${header_name} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  if(A_HEADERS)
    install(FILES ${A_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  endif()
  if(SDK_INSTALL_STANDINS AND A_STANDIN_HEADERS)
    install(FILES ${A_STANDIN_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  endif()
endfunction()
