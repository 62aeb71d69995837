# Lazy libraries (src/util/lazy_library.h): a program whose property WF_LAZY_LIBRARIES is ON
# links, in place of each outside library made lazy here, that library's trampolines; the
# library is loaded on the first call into it. Every other program links the libraries as usual.
#
#   wf_lazy_libraries(<imported target>... [IF_LOADED <function>...])
#       makes the shared libraries the targets link lazy; a function named after IF_LOADED (a
#       clean-up that a static object's destructor calls at exit) loads nothing: before its
#       library is loaded it does nothing
#   set_target_properties(<program> PROPERTIES WF_LAZY_LIBRARIES ON)
#   set_target_properties(<program> PROPERTIES WF_LAZY_LIBRARIES_EXCEPT "<soname>;...")
#       keeps those libraries named to the loader in that program: for a library that other
#       libraries it links (GTK, WebKit) load and call at start all the same, where a trampoline
#       would gain nothing and, once the program exports it, would stand in for the library's
#       own function in their calls too
#
# The trampolines are written for x86-64; elsewhere (or with WRENFOLD_LAZY_LIBRARIES OFF) the
# property changes nothing.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(wf_lazy_default ON)
else()
  set(wf_lazy_default OFF)
endif()
option(WRENFOLD_LAZY_LIBRARIES
       "Programs that ask for it load their outside libraries on first use" ${wf_lazy_default})

if(WRENFOLD_LAZY_LIBRARIES)
  enable_language(ASM)
endif()

# A static library `target` of the trampolines of the shared library `library` (a file, or a
# target built here), loaded as `soname`; generated at build time.
function(wf_lazy_trampolines target soname library if_loaded)
  string(MAKE_C_IDENTIFIER "${soname}" id)
  if(TARGET ${library})
    set(file $<TARGET_FILE:${library}>)
  else()
    set(file ${library})
  endif()
  set(out ${CMAKE_BINARY_DIR}/lazy_libraries/${id}.S)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIB=${file} -DSONAME=${soname} -DID=${id} -DNM=${CMAKE_NM}
            -DOUT=${out} "-DIF_LOADED=${if_loaded}"
            -P ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_stubs.cmake
    DEPENDS ${library} ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_stubs.cmake
    COMMENT "Lazy trampolines for ${soname}")
  add_library(${target} STATIC ${out})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${target} INTERFACE wf_lazy_runtime)
endfunction()

# wf_lazy_<id> for the installed shared library at `path`, made once per soname.
function(wf_lazy_stub_target path if_loaded out_target)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "no soname in ${path}")
  endif()
  set(soname ${CMAKE_MATCH_1})
  string(MAKE_C_IDENTIFIER "${soname}" id)
  if(NOT TARGET wf_lazy_${id})
    wf_lazy_trampolines(wf_lazy_${id} ${soname} ${path} "${if_loaded}")
  endif()
  set(${out_target} wf_lazy_${id} PARENT_SCOPE)
  set(${out_target}_soname ${soname} PARENT_SCOPE)
endfunction()

function(wf_lazy_libraries)
  if(NOT WRENFOLD_LAZY_LIBRARIES)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "IF_LOADED")
  foreach(imported IN LISTS arg_UNPARSED_ARGUMENTS)
    get_target_property(libraries ${imported} INTERFACE_LINK_LIBRARIES)
    set(rewritten "")
    foreach(item IN LISTS libraries)
      set(functions "")
      if(item MATCHES "^/.*\\.so(\\.[0-9]+)*$")
        get_filename_component(real ${item} REALPATH)
        # A library of data alone (ICU's tables) has nothing to call: it stays as it is, and
        # comes in with the library that uses it.
        execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${real} OUTPUT_VARIABLE symbols
                        ERROR_QUIET)
        string(REGEX MATCH "\n[0-9a-fA-F]+ [Ti] " functions "\n${symbols}")
      endif()
      if(functions)
        wf_lazy_stub_target(${real} "${arg_IF_LOADED}" stubs)
        set(lazy "$<BOOL:$<TARGET_PROPERTY:WF_LAZY_LIBRARIES>>")
        set(kept "$<IN_LIST:${stubs_soname},$<TARGET_PROPERTY:WF_LAZY_LIBRARIES_EXCEPT>>")
        list(APPEND rewritten "$<IF:$<AND:${lazy},$<NOT:${kept}>>,${stubs},${item}>")
      else()
        list(APPEND rewritten "${item}")
      endif()
    endforeach()
    set_target_properties(${imported} PROPERTIES INTERFACE_LINK_LIBRARIES "${rewritten}")
  endforeach()
endfunction()
