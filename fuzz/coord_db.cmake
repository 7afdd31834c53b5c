# Coordination database: the key space and the records read back from the log.
velantra_fuzz_target(coord_db_key_fuzz SOURCES coord_db_key_fuzz.cc DEPS tolvane_server_db)
velantra_fuzz_target(coord_db_record_fuzz SOURCES coord_db_record_fuzz.cc DEPS tolvane_server_db)
# Key and lock task requests through the executor on the in-memory host.
velantra_fuzz_target(coord_key_lock_tasks_fuzz SOURCES coord_key_lock_tasks_fuzz.cc
                     DEPS tolvane_server_tasks open_util_storage)
