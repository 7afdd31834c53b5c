// Paxos configuration flags, read at each use.
#pragma once

#include <gflags/gflags.h>

// Declares flags that are defined elsewhere, so a user must link their definitions; LeaseManager
// adds the rtt and restart times to get its lease length.
DECLARE_int64(tolvane_paxos_acceptor_catchup_batch_size);
DECLARE_int64(tolvane_paxos_acceptor_catchup_payload_limit);
DECLARE_int64(tolvane_paxos_protorpc_payload_limit_bytes);
DECLARE_int64(tolvane_network_rtt_ms);
DECLARE_int64(tolvane_process_restart_time_ms);
DECLARE_bool(tolvane_paxos_proposer_wait_for_all_replies_during_failure);
DECLARE_int64(tolvane_paxos_spare_catchup_threshold_instances);
