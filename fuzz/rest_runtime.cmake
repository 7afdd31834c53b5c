# The REST runtime: the reader of any operation row over random replies, and
# the path and query writer parsed back by libcurl's URL parser.
velantra_fuzz_target(rest_reply_fuzz SOURCES rest_reply_fuzz.cc DEPS qa_lib_swaggerConnector_client)
velantra_fuzz_target(rest_url_writer_fuzz SOURCES rest_url_writer_fuzz.cc DEPS qa_lib_restRuntime dep::curl)
