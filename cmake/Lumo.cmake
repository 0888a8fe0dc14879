# Project-wide compiler settings.

if(LUMO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# GNU unique symbols would keep a dlclose()d source or driver resident; every load must start
# from a fresh module.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

# Warnings are errors on our own code only (not on third-party headers pulled in as SYSTEM).
function(lumo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The run path to our private libraries from a folder of the staged tree, which has the installed
# tree's layout.
function(lumo_private_rpath var stage_folder)
  file(RELATIVE_PATH path ${stage_folder} ${LUMO_STAGE_PRIVATE})
  set(${var} "$ORIGIN/${path}" PARENT_SCOPE)
endfunction()

# The run path of a staged file: the installed tree's, relative to the file's own folder, in the
# stage as well. So the stage works wherever it is copied, and its files look nowhere else: not in
# the build folders, nor in the current folder, as the empty entries CMake pads a build tree's
# run path with would have them do.
function(lumo_run_path target rpath)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# A loadable module (data source or driver) with a fixed file name, staged into DIR.
function(lumo_module target file_name dir)
  # Installed modules live in lib/twain/<folder>/ and find the platform library in the private
  # folder.
  lumo_private_rpath(rpath ${dir})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${file_name}" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  lumo_run_path(${target} "${rpath}")
  if(NOT LUMO_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  lumo_undecorated_exports(${target})
endfunction()

# 32-bit Windows decorates __stdcall names (DS_Entry@20); managers and data sources look the
# entry points up by their plain names, so a module's exports go out undecorated.
function(lumo_undecorated_exports target)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
endfunction()

function(lumo_tool target)
  lumo_private_rpath(rpath ${LUMO_STAGE_BIN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMO_STAGE_BIN})
  lumo_run_path(${target} "${rpath}")
  lumo_warnings(${target})
endfunction()
