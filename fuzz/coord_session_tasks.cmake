# Coordination server session and keep-alive tasks.
velantra_fuzz_target(coord_session_tasks_fuzz SOURCES coord_session_tasks_fuzz.cc
                     DEPS tolvane_server_tasks)
