#include "tolvane/server/paxos/base/paxos_flags.h"

// Every node of a cluster must agree on the first two: one node's lease
// grant and another's renewal timing both derive from them.
DEFINE_int64(tolvane_process_restart_time_ms, 5000,
             "Time taken by the tolvane process to restart. Includes the time taken by "
             "paxos to perform local disk WAL recovery.");
DEFINE_int64(tolvane_network_rtt_ms, 2000,
             "Pessimistic value that accounts  for all the network and other delays in "
             "communication between nodes.");
DEFINE_int64(tolvane_paxos_protorpc_payload_limit_bytes, 26214400,
             "Maximum size of the payload sent with a protorpc.");
DEFINE_int64(tolvane_paxos_acceptor_catchup_batch_size, 100,
             "Maximum number of instances to send in response to a single "
             "PullChosenInstance RPC.");
DEFINE_int64(tolvane_paxos_spare_catchup_threshold_instances, 1,
             "Maximum number of instances allowed for spare to be behind theview's current max "
             "chosen instance, but still be determined as caught up (ready to be added to the "
             "view).");
// Must exceed the largest record of one instance: a full payload plus the
// value and record headers around it.
DEFINE_int64(tolvane_paxos_acceptor_catchup_payload_limit, 27262976,
             "Maximum size of the payload sent in response to the PullChosenInstance RPC.");
// A healthy peer answers a pull well within this; past it another peer
// offering the instances takes the pull over.
DEFINE_int64(tolvane_paxos_acceptor_catchup_silent_source_ms, 500,
             "Time a catch-up pull may wait for its source before a different node that "
             "offers the instances takes it over.");
DEFINE_bool(tolvane_paxos_proposer_wait_for_all_replies_during_failure, false,
            "When set, proposer will wait for all the responses before declaring a failure and "
            "giving up. Mainly used for debugging.");
DEFINE_int32(tolvane_paxos_rpc_timeout_override_ms, -1,
             "Used from tests to override the default timeout that is specified in the rpc "
             "service.");
DEFINE_int32(tolvane_paxos_proposer_simulated_timeout_percentage, -1,
             "If the value is between 0-100, probabilistically set the timeout on these many "
             "percentage of requests to a very low value to simulate timeouts for testing.");
