# Coordination server tasks: request arguments from arbitrary bytes, run
# through their tasks on the fake task host.
velantra_fuzz_target(coord_clock_tasks_fuzz SOURCES coord_clock_tasks_fuzz.cc
                     DEPS tolvane_server_tasks tolvane_server open_util_storage)
