# u62_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV VAR=value ...] [LOCK resource])
# A GoogleTest executable whose tests CTest runs one by one with a time-out,
# with ORVANE_MARK_DIR pointing at a folder of the build so that test runs
# never meet a real driver's interface marks. The environment goes through
# env(1) as the test launcher: a list in the ENVIRONMENT property of
# discovered tests would lose all but its first element.
function(u62_gtest)
  if(WIN32)
    u62_wine_gtest(${ARGN})
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LOCK)
    set(T_LOCK none)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS ${T_NAME})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} u62_test_main GTest::gtest pthread)
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;ORVANE_MARK_DIR=${CMAKE_BINARY_DIR}/marks;U62_BUILD_DIR=${CMAKE_BINARY_DIR};U62_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT "${T_TIMEOUT}" LABELS "${T_LABELS}" RESOURCE_LOCK "${T_LOCK}")
endfunction()

# u62_core_library(NAME name DIRS dir... LIBS ...)
# A static library of every .cpp in the given folders (relative to the
# calling folder). While a folder has no sources yet the library is an
# interface library, so that its users configure and link all the same.
function(u62_core_library)
  cmake_parse_arguments(L "" "NAME" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir ${L_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${L_NAME} STATIC ${sources})
    target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE ${L_LIBS})
  endif()
endfunction()

# On Windows every test program runs under Wine, in the build's own prefix
# (scripts/wine-run.sh makes it on first use). A whole program is one CTest
# test: each start of a Windows process costs Wine about a second.
if(WIN32)
  set(U62_WINE_RUN env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix U62_BUILD_DIR=${CMAKE_BINARY_DIR}
      U62_SOURCE_DIR=${CMAKE_SOURCE_DIR} ORVANE_MESSAGE_BOXES=stderr bash ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
endif()

# u62_wine_gtest(NAME name SOURCES ... LIBS ... [TIMEOUT s] [ENV VAR=value ...])
# A GoogleTest program for Windows, run as one test under Wine.
function(u62_wine_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} u62_test_main GTest::gtest)
  add_test(NAME ${T_NAME} COMMAND env ${T_ENV} ${U62_WINE_RUN} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "wine;${T_LABELS}" SKIP_RETURN_CODE 77)
endfunction()
