# libFuzzer targets over the parsers of outside input (tests/fuzz).
#
# With ORQ_FUZZ on, every library is compiled with coverage instrumentation
# and AddressSanitizer + UndefinedBehaviorSanitizer; each target links the
# fuzzer's main. Only clang has libFuzzer.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR
        "ORQ_FUZZ needs clang (libFuzzer): configure a separate build directory with "
        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++, or run scripts/fuzz")
endif()
if(ORQ_SANITIZE)
    message(FATAL_ERROR "ORQ_FUZZ brings its own sanitizers: leave ORQ_SANITIZE off")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
# other programs of the build link the sanitizers' run time; fuzz targets add
# the fuzzer's
add_link_options(-fsanitize=address,undefined)

# Fresh inputs each target runs in CI after its seed corpus (scripts/test):
# enough to bring a known crash back, few enough for a run of seconds.
set(ORQ_FUZZ_CI_RUNS 4000)
# longest input of a target unless it says otherwise
set(ORQ_FUZZ_DEFAULT_MAX_LEN 4096)

set(ORQ_FUZZ_SOURCE_DIR "${PROJECT_SOURCE_DIR}/tests/fuzz")
# every target lands here, wherever it is defined (scripts/fuzz looks here)
set(ORQ_FUZZ_BINARY_DIR "${PROJECT_BINARY_DIR}/tests/fuzz")

# orq_fuzz_target(<Name> SOURCES <files...> DEPS <libs...> [MAX_LEN <bytes>]
#                 [CI_RUNS <count>] [CI_ARGS <libFuzzer options...>])
#
# Builds fuzz_<Name> from tests/fuzz/<Name>Fuzz.cpp-style sources and the
# fuzz support (private root, write guard). Seeds live in
# tests/fuzz/corpus/<Name>/, an optional dictionary in
# tests/fuzz/dict/<Name>.dict. The options every run of the target takes
# go to fuzz_<Name>.args beside the binary, which tests/fuzz/run-target
# reads; CI runs it over its seeds plus ORQ_FUZZ_CI_RUNS fresh inputs
# (CI_RUNS for a target whose every input is slow; CI_ARGS for options of
# the CI run alone).
function(orq_fuzz_target name)
    cmake_parse_arguments(ARG "NO_CI" "MAX_LEN;CI_RUNS" "SOURCES;DEPS;CI_ARGS" ${ARGN})
    if(NOT ARG_CI_RUNS)
        set(ARG_CI_RUNS ${ORQ_FUZZ_CI_RUNS})
    endif()
    if(NOT ARG_MAX_LEN)
        set(ARG_MAX_LEN ${ORQ_FUZZ_DEFAULT_MAX_LEN})
    endif()
    set(target fuzz_${name})
    set_property(GLOBAL APPEND PROPERTY ORQ_FUZZ_TARGETS ${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE orq_fuzz_support ${ARG_DEPS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ORQ_FUZZ_BINARY_DIR}")

    set(options "-max_len=${ARG_MAX_LEN}")
    set(dictionary "${ORQ_FUZZ_SOURCE_DIR}/dict/${name}.dict")
    if(EXISTS "${dictionary}")
        list(APPEND options "-dict=${dictionary}")
    endif()
    string(REPLACE ";" "\n" options "${options}")
    file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/${target}.args" CONTENT "${options}\n")

    if(NOT ARG_NO_CI)
        add_test(NAME Fuzz.${name}
                 COMMAND "${ORQ_FUZZ_SOURCE_DIR}/run-target" --runs ${ARG_CI_RUNS}
                         "$<TARGET_FILE:${target}>" "${ORQ_FUZZ_SOURCE_DIR}/corpus/${name}"
                         "${PROJECT_BINARY_DIR}/fuzz-findings/ci" ${ARG_CI_ARGS})
        set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT 600)
    endif()
endfunction()

# the names of the targets defined so far, one a line, for scripts/fuzz
function(orq_fuzz_write_target_list file)
    get_property(names GLOBAL PROPERTY ORQ_FUZZ_TARGETS)
    string(REPLACE ";" "\n" names "${names}")
    file(WRITE "${file}" "${names}\n")
endfunction()
