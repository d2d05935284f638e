# The users of the three libraries, included by the projects that build
# them (consumer/, subproject/): use_<lib>.c as C11 and use_<lib>.cpp as
# C++17, each linking <lib>::<lib> alone, compiled pedantic and warning-free
# also in the libraries' headers (which imported targets would otherwise
# mark as system headers).
foreach(lib kitbag snipshape census)
  add_executable(use_${lib}_c ${CMAKE_CURRENT_LIST_DIR}/use_${lib}.c)
  set_target_properties(use_${lib}_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  add_executable(use_${lib}_cxx ${CMAKE_CURRENT_LIST_DIR}/use_${lib}.cpp)
  set_target_properties(use_${lib}_cxx PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  foreach(program use_${lib}_c use_${lib}_cxx)
    target_link_libraries(${program} PRIVATE ${lib}::${lib})
    set_target_properties(${program} PROPERTIES NO_SYSTEM_FROM_IMPORTED ON)
    target_compile_options(${program} PRIVATE -Wall -Wextra -Werror -pedantic)
  endforeach()
endforeach()
