# ordergate_version_resource(TARGET DESCRIPTION NAME): gives a Windows DLL
# or module of the project the version resource of the release
# (version.rc.in beside this file); its file name is NAME and the target's
# suffix (a module's .cp38-win_amd64.pyd, else .dll). Nothing elsewhere.
set(ORDERGATE_VERSION_RC_IN ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(ordergate_version_resource target description name)
  if(NOT WIN32)
    return()
  endif()
  string(REPLACE "." "," VERSION_COMMAS "${PROJECT_VERSION},0")
  set(FILE_DESCRIPTION "${description}")
  set(INTERNAL_NAME "${target}")
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix ".dll")
  endif()
  set(ORIGINAL_FILENAME "${name}${suffix}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${ORDERGATE_VERSION_RC_IN} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
