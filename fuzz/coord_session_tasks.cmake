# Coordination server session and keep-alive tasks.
velantra_fuzz_target(coord_session_tasks_fuzz SOURCES coord_session_tasks_fuzz.cc
                     DEPS tolvane_server_tasks)
# A session record as recovery hands it to the session tracker at take-over.
velantra_fuzz_target(coord_session_recovery_fuzz SOURCES coord_session_recovery_fuzz.cc
                     DEPS tolvane_server_tasks)
# The lock-holder query's body and the close-session query through the pages.
velantra_fuzz_target(coord_http_pages_fuzz SOURCES coord_http_pages_fuzz.cc
                     DEPS tolvane_server open_util_storage)
