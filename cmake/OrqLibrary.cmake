# One static library per library root, made of every source file under it.
# Includes are written from the root ("kintent/CKIntent.h"), so the root is
# the one include directory. A root without sources yet is a header-only
# (interface) library. EXCLUDE names sources (relative to the root) that
# belong to a program rather than to the library, such as its main.
function(orq_folder_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    if(sources)
        add_library(${name} STATIC ${sources} ${headers})
        target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# One test program per library's test tree, made of every test source under
# it (helper programs in folders named EXCLUDE are left out); every TEST in it
# becomes its own ctest case with a time limit, and the whole program one
# more (Whole.<name>). A program whose tests open connections is declared
# PRIVATE_NETWORK: it runs in a network namespace of its own
# (tests/support/CNetworkNamespace.h).
function(orq_folder_tests name)
    cmake_parse_arguments(ARG "PRIVATE_NETWORK" "TIMEOUT" "DEPS;EXCLUDE" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    foreach(folder IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "/${folder}/")
    endforeach()
    if(NOT sources)
        return()
    endif()
    if(ARG_PRIVATE_NETWORK)
        list(APPEND sources "${PROJECT_SOURCE_DIR}/tests/support/main/NetworkTestMain.cpp")
    else()
        list(APPEND sources "${PROJECT_SOURCE_DIR}/tests/support/main/TestMain.cpp")
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE orq_test_support ${ARG_DEPS} GTest::gtest GTest::gmock)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    # The program once more, whole and its tests shuffled, as a developer
    # runs it: no test may lean on what an earlier one left. Labelled
    # "whole"; scripts/test runs these after the per-test run, all in the
    # order of one seed (GTEST_RANDOM_SEED).
    add_test(NAME Whole.${name} COMMAND ${name} --gtest_shuffle)
    set_tests_properties(Whole.${name} PROPERTIES LABELS whole TIMEOUT ${ORQ_WHOLE_PROGRAM_TIMEOUT})
endfunction()

# how long a whole test program may run (sanitizers on, a loaded machine)
set(ORQ_WHOLE_PROGRAM_TIMEOUT 1200)

# Record classes register themselves by class name from static initialisers.
# A static library drops object files nothing refers to, and with them those
# registrations, so every program of the agent links the service library whole.
set(ORQ_SERVICE_WHOLE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orq_service>")
