# Folder conventions. A folder under src/ holds one library, named after its
# path (src/open_util/base -> open_util_base):
#   *.cc           the library (sources ending in _test.cc or _main.cc excluded)
#   *_test.cc      one GoogleTest binary for the folder, NAME_test
#   *.proto        a generated library of its own, NAME_proto, linked by NAME
# Includes and proto imports are relative to src/.

function(velantra_folder_name out)
  file(RELATIVE_PATH rel ${VELANTRA_SRC_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[/.-]" "_" name "${rel}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# velantra_proto_library(NAME PROTOS files... DEPS proto_libs...)
function(velantra_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  set(srcs)
  set(needs_grpc OFF)
  foreach(proto ${ARG_PROTOS})
    file(RELATIVE_PATH rel ${VELANTRA_SRC_DIR} ${proto})
    string(REGEX REPLACE "\\.proto$" "" base ${rel})
    set(outs ${VELANTRA_GEN_DIR}/${base}.pb.cc ${VELANTRA_GEN_DIR}/${base}.pb.h)
    set(plugin_args)
    file(STRINGS ${proto} services REGEX "^[ \t]*service[ \t]")
    # The gRPC plugin refuses files with generic services; those services
    # are served through the RPC framework instead.
    file(STRINGS ${proto} generic REGEX "^[ \t]*option[ \t]+cc_generic_services[ \t]*=[ \t]*true")
    if(services AND NOT generic)
      set(needs_grpc ON)
      list(APPEND outs ${VELANTRA_GEN_DIR}/${base}.grpc.pb.cc ${VELANTRA_GEN_DIR}/${base}.grpc.pb.h)
      set(plugin_args --grpc_out=${VELANTRA_GEN_DIR} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${Protobuf_PROTOC_EXECUTABLE} --proto_path=${VELANTRA_SRC_DIR}
              --cpp_out=${VELANTRA_GEN_DIR} ${plugin_args} ${rel}
      # Error types derive from their generated records ("class Error :
      # public ErrorProto"), so message classes must not be final.
      COMMAND sed -i -E "s/^class ([A-Za-z0-9_]+) final :/class \\1 :/"
              ${VELANTRA_GEN_DIR}/${base}.pb.h
      WORKING_DIRECTORY ${VELANTRA_SRC_DIR}
      DEPENDS ${proto} ${Protobuf_PROTOC_EXECUTABLE}
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND srcs ${outs})
  endforeach()
  add_library(${name} STATIC ${srcs})
  # Generated code: no sanitizer noise, no warnings, fast to build.
  target_compile_options(${name} PRIVATE -w -g0)
  target_include_directories(${name} PUBLIC ${VELANTRA_GEN_DIR} ${VELANTRA_SRC_DIR})
  target_link_libraries(${name} PUBLIC dep::protobuf ${ARG_DEPS})
  if(needs_grpc)
    target_link_libraries(${name} PUBLIC dep::grpc++)
  endif()
endfunction()

# velantra_library([DEPS libs...] [PROTO_DEPS proto_libs...] [TEST_DEPS libs...]
#                  [EXCLUDE files...] [PLAIN_ONLY patterns...])
# DEPS: what the library links (other folders' libraries or dep::NAME).
# PROTO_DEPS: other folders' NAME_proto libraries that this folder's protos import.
# PLAIN_ONLY: gtest filter patterns (Suite.Name, Suite.*) of tests that cannot
# run under the sanitizers. The sanitizer trees leave them out; the plain tree
# labels them "plain-only", and scripts/test runs them there (target
# plain_only_tests builds just their binaries).
# TEST_PROCESSORS: how many cores one test of the folder keeps busy (default
# 1). Tests that run several servers at once say so, so that a parallel ctest
# does not start more of them than the machine has cores for.
function(velantra_library)
  cmake_parse_arguments(ARG "" "TEST_PROCESSORS" "DEPS;PROTO_DEPS;TEST_DEPS;EXCLUDE;PLAIN_ONLY" ${ARGN})
  velantra_folder_name(name)

  file(GLOB protos CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.proto)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(FILTER srcs EXCLUDE REGEX "(_test|_main)\\.cc$")
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()

  if(protos)
    velantra_proto_library(${name}_proto PROTOS ${protos} DEPS ${ARG_PROTO_DEPS})
  endif()

  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${VELANTRA_SRC_DIR} ${VELANTRA_GEN_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} dep::threads)
    if(protos)
      target_link_libraries(${name} PUBLIC ${name}_proto)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VELANTRA_SRC_DIR} ${VELANTRA_GEN_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} dep::threads)
    if(protos)
      target_link_libraries(${name} INTERFACE ${name}_proto)
    endif()
  endif()

  if(tests AND VELANTRA_TESTS AND NOT VELANTRA_FUZZ)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    velantra_register_tests(${name}_test "${ARG_PLAIN_ONLY}" "${ARG_TEST_PROCESSORS}")
  endif()
endfunction()

# Each TEST of the binary is one ctest entry. Besides, the whole binary runs
# once with its tests in random order ("NAME.shuffled", label "shuffle"), so a
# test that depends on what an earlier one left behind fails; scripts/test
# fixes the seed of a run through GTEST_RANDOM_SEED and prints it.
function(velantra_register_tests target plain_only processors)
  if(NOT processors)
    set(processors 1)
  endif()
  if(VELANTRA_SANITIZE OR VELANTRA_TSAN)
    set(sanitized ON)
  else()
    set(sanitized OFF)
  endif()
  set(filter "")
  if(plain_only)
    list(JOIN plain_only ":" joined)
    set(filter "-${joined}")
  endif()
  # Death tests re-execute the binary instead of forking it: libraries start
  # threads before main (gRPC's executors and timer), and a child forked while
  # one of them holds a lock waits for it for ever.
  set(death_style GTEST_DEATH_TEST_STYLE=threadsafe)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "${filter}" PROPERTIES TIMEOUT 300 PROCESSORS ${processors}
                       ENVIRONMENT ${death_style})
  if(plain_only AND NOT sanitized)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_FILTER "${joined}" PROPERTIES TIMEOUT 300 PROCESSORS ${processors}
                         LABELS plain-only ENVIRONMENT ${death_style})
    set_property(GLOBAL APPEND PROPERTY VELANTRA_PLAIN_ONLY_TESTS ${target})
  endif()
  set(shuffle_args --gtest_shuffle)
  if(plain_only AND sanitized)
    list(APPEND shuffle_args "--gtest_filter=${filter}")
  endif()
  add_test(NAME ${target}.shuffled COMMAND ${target} ${shuffle_args})
  set_tests_properties(${target}.shuffled PROPERTIES TIMEOUT 900 LABELS shuffle
                       PROCESSORS ${processors} ENVIRONMENT ${death_style})
endfunction()

# velantra_program(NAME SOURCES files... DEPS libs...)
function(velantra_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# velantra_fuzz_target(NAME SOURCES files... DEPS libs...) (fuzz tree only)
function(velantra_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/quiet_log.cc)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} dep::glog dep::gflags dep::protobuf)
  set_property(GLOBAL APPEND PROPERTY VELANTRA_FUZZ_TARGETS ${name})
endfunction()

# velantra_benchmark(NAME SOURCES files... DEPS libs...)
function(velantra_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # benchmark_main only supplies main() where a file has none of its own.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY VELANTRA_BENCHMARKS ${name})
endfunction()
