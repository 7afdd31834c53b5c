# The printer is compiled in directly so that the fuzz tree builds only the
# schema and the JSON helpers, not the whole connector.
velantra_fuzz_target(rest_api_reply_fuzz
  SOURCES rest_api_reply_fuzz.cc
          ${CMAKE_SOURCE_DIR}/src/kavix/cloud/connectors/azure/rest_api_printer.cc
  DEPS kavix_cloud_connectors_azure_proto util_base)
