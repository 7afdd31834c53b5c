# The schema library's records in the codec's forms beside protobuf's own,
# and the wire forms of a copy of the library generated with
# optimize_for = CODE_SIZE beside the library's own (SPEED) code.
#
# The copy holds every file the library's files import, under code_size/,
# in packages renamed velantra -> velantra_cs (options on descriptor.proto's
# messages renumbered), so both sit in one process and one generated pool.
get_property(schema_protos GLOBAL PROPERTY VELANTRA_SCHEMA_PROTOS)
set(cs_src ${CMAKE_BINARY_DIR}/code_size_src)
set(cs_gen ${CMAKE_BINARY_DIR}/code_size_gen)
file(MAKE_DIRECTORY ${cs_src}/code_size ${cs_gen})

# Every file the library's files import, as protoc lists them.
set(all_imports "syntax = \"proto2\";\n")
foreach(proto ${schema_protos})
  file(RELATIVE_PATH rel ${VELANTRA_SRC_DIR} ${proto})
  string(APPEND all_imports "import \"${rel}\";\n")
endforeach()
file(WRITE ${cs_src}/all_schemas.proto "${all_imports}")
execute_process(
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} --proto_path=${VELANTRA_SRC_DIR} --proto_path=${cs_src}
          --dependency_out=${cs_src}/all_schemas.d -o ${cs_src}/all_schemas.pb all_schemas.proto
  RESULT_VARIABLE protoc_result ERROR_QUIET)
if(NOT protoc_result EQUAL 0)
  message(FATAL_ERROR "protoc could not list the schema library's imports")
endif()
file(READ ${cs_src}/all_schemas.d deps)
string(REGEX MATCHALL "[^ \t\n\\\\]+\\.proto" deps "${deps}")

set(cs_rels)
set(cs_srcs)
foreach(path ${deps})
  cmake_path(IS_PREFIX VELANTRA_SRC_DIR ${path} NORMALIZE in_src)
  if(NOT in_src)
    continue()  # descriptor.proto, the list itself
  endif()
  file(RELATIVE_PATH rel ${VELANTRA_SRC_DIR} ${path})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELANTRA_SRC_DIR}/${rel})
  file(READ ${VELANTRA_SRC_DIR}/${rel} text)
  string(REGEX REPLACE "(^|[^A-Za-z0-9_/])velantra([.;])" "\\1velantra_cs\\2" text "${text}")
  string(REPLACE "import \"" "import \"code_size/" text "${text}")
  string(REPLACE "import public \"" "import public \"code_size/" text "${text}")
  string(REPLACE "\"code_size/google/" "\"google/" text "${text}")
  string(REGEX REPLACE "\noption optimize_for[^\n]*" "" text "${text}")
  string(REGEX REPLACE "(syntax = \"proto[23]\";)" "\\1\noption optimize_for = CODE_SIZE;" text "${text}")
  # Options on descriptor.proto's messages: the library's numbers are taken.
  string(REGEX MATCHALL "extend google\\.protobuf\\.[A-Za-z]+ {[^}]*}" blocks "${text}")
  foreach(block ${blocks})
    string(REGEX REPLACE "= ([0-9]+)" "= 1\\1" moved "${block}")
    string(REPLACE "${block}" "${moved}" text "${text}")
  endforeach()
  file(WRITE ${cs_src}/code_size/${rel}.new "${text}")
  file(COPY_FILE ${cs_src}/code_size/${rel}.new ${cs_src}/code_size/${rel} ONLY_IF_DIFFERENT)
  file(REMOVE ${cs_src}/code_size/${rel}.new)
  string(REGEX REPLACE "\\.proto$" "" base ${rel})
  list(APPEND cs_rels code_size/${rel})
  list(APPEND cs_srcs ${cs_gen}/code_size/${base}.pb.cc ${cs_gen}/code_size/${base}.pb.h)
endforeach()
list(TRANSFORM cs_rels PREPEND ${cs_src}/ OUTPUT_VARIABLE cs_inputs)
add_custom_command(
  OUTPUT ${cs_srcs}
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} --proto_path=${cs_src} --cpp_out=${cs_gen} ${cs_rels}
  WORKING_DIRECTORY ${cs_src}
  DEPENDS ${cs_inputs} ${Protobuf_PROTOC_EXECUTABLE}
  COMMENT "protoc brevast_schema_code_size"
  VERBATIM)
add_library(brevast_schema_code_size STATIC ${cs_srcs})
set_source_files_properties(${cs_srcs} PROPERTIES COMPILE_OPTIONS "-w;-g0")
target_include_directories(brevast_schema_code_size PUBLIC ${cs_gen})
target_link_libraries(brevast_schema_code_size PUBLIC dep::protobuf)

velantra_benchmark(brevast_schema_bench SOURCES brevast_schema_bench.cc
  DEPS brevast_schema brevast_schema_code_size dep::jsoncpp)
