velantra_fuzz_target(tolvane_protocol_fuzz SOURCES tolvane_protocol_fuzz.cc
                     DEPS tolvane_base tolvane_server_stub tolvane_server)
velantra_fuzz_target(tolvane_node_helpers_fuzz SOURCES tolvane_node_helpers_fuzz.cc
                     DEPS tolvane_base)
