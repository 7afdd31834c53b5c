# Address manager and embedded client: the endpoint file, the service's
# messages and the peer info record, and the key data redaction.
velantra_fuzz_target(endpoint_file_fuzz SOURCES endpoint_file_fuzz.cc
  DEPS tolvane_server_address_manager)
velantra_fuzz_target(address_manager_messages_fuzz SOURCES address_manager_messages_fuzz.cc
  DEPS tolvane_server_address_manager tolvane_server)
velantra_fuzz_target(key_data_clip_fuzz SOURCES key_data_clip_fuzz.cc DEPS tolvane_server)
# The master advertisement read from the zeroconf stand-in's record files.
velantra_fuzz_target(zeroconf_master_record_fuzz SOURCES zeroconf_master_record_fuzz.cc
  DEPS tolvane_server)
