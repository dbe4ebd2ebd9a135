# The build number B of the Windows build: the third field of the installer's
# ProductVersion (2.6.B) and of both programs' file and product versions (2.6.B.0), so
# that on a station each build of a version replaces the one installed, whichever is
# newer (Windows Installer compares three fields; the files' versions decide whether a
# file is replaced). By default the number of commits up to the one checked out, so a
# later commit's build carries a larger number; a release build may set
# -DTALVEN_BUILD_NUMBER=N itself (0 to 65535). Without git it is 0.
#
# Sets TALVEN_VERSION_MAJOR, TALVEN_VERSION_MINOR ("2.06" is 2, 6) and TALVEN_VERSION_BUILD.
set(TALVEN_BUILD_NUMBER "" CACHE STRING "The build number (default: the commit count of the checkout)")

math(EXPR TALVEN_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
math(EXPR TALVEN_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
if(NOT TALVEN_BUILD_NUMBER STREQUAL "")
  set(TALVEN_VERSION_BUILD ${TALVEN_BUILD_NUMBER})
else()
  set(TALVEN_VERSION_BUILD 0)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _talven_count RESULT_VARIABLE _talven_git OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(_talven_git EQUAL 0)
      set(TALVEN_VERSION_BUILD ${_talven_count})
      # Configured again when the checkout moves (a commit, a checkout): the files that
      # change with it, for this worktree.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path HEAD --git-path logs/HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _talven_git_files
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REPLACE "\n" ";" _talven_git_files "${_talven_git_files}")
      foreach(_talven_file IN LISTS _talven_git_files)
        if(EXISTS "${_talven_file}")
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_talven_file}")
        endif()
      endforeach()
    endif()
  endif()
endif()
if(NOT TALVEN_VERSION_BUILD MATCHES "^[0-9]+$" OR TALVEN_VERSION_BUILD GREATER 65535)
  message(FATAL_ERROR "TALVEN_BUILD_NUMBER must be a number from 0 to 65535, not \"${TALVEN_VERSION_BUILD}\"")
endif()
message(STATUS "Build number ${TALVEN_VERSION_BUILD}: version ${TALVEN_VERSION_MAJOR}.${TALVEN_VERSION_MINOR}.${TALVEN_VERSION_BUILD}")
