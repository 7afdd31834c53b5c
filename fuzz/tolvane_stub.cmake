velantra_fuzz_target(tolvane_stub_notification_fuzz SOURCES tolvane_stub_notification_fuzz.cc
                     DEPS tolvane_server_stub)
velantra_fuzz_target(tolvane_stub_converter_fuzz SOURCES tolvane_stub_converter_fuzz.cc
                     DEPS tolvane_server_stub tolvane_base)
